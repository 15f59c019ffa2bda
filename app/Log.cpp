/*
 * Defines the application's Qt logging category.
 */
#include "app/Log.h"

// Debug and info messages are suppressed by default unless logging rules enable them.
Q_LOGGING_CATEGORY(lcApp, "quillora.app", QtWarningMsg)
