#pragma once

// Driving the window's bus-control tab the way a user connects.

#include <QString>

class Manager;

namespace pavex::test {

// Presses Refresh, picks `channel` in the list (by default the last one listed: a
// virtual bus comes after any adapter) and presses Initialize. True once the window
// is connected; otherwise `why`, when given, says what went wrong.
bool initializeChannel(Manager &window, const QString &channel = QString(), QString *why = nullptr);

} // namespace pavex::test
