#pragma once

// The one logging category of the plotting widgets, so their timing lines can be
// silenced with QT_LOGGING_RULES="pavex.vlp.debug=false".

#include <QLoggingCategory>

namespace vlp {
Q_DECLARE_LOGGING_CATEGORY(lcVlp)
} // namespace vlp
