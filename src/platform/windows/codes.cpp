#include "platform/windows/system.h"

namespace wrap16::platform {

const OsError error_invalid_handle = ERROR_INVALID_HANDLE;
const OsError error_handle_eof = ERROR_HANDLE_EOF;
const OsError error_broken_pipe = ERROR_BROKEN_PIPE;
const OsError error_operation_aborted = ERROR_OPERATION_ABORTED;
const OsError error_peek_unsupported = ERROR_NOT_SUPPORTED;
// Codes of our own: the customer bit keeps them apart from the system's.
// A closed console comes as its event, never as a failed call.
const OsError error_nothing_waiting = APPLICATION_ERROR_MASK | 1;
const OsError error_hung_up = APPLICATION_ERROR_MASK | 2;

}  // namespace wrap16::platform
