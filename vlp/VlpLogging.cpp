#include "vlp/VlpLogging.h"

namespace vlp {
Q_LOGGING_CATEGORY(lcVlp, "pavex.vlp")
} // namespace vlp
