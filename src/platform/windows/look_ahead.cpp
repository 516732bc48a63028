// Windows reads standard input with the calls its console conventions name:
// a block read given back with SetFilePointer, or a byte at a time. It
// never looks ahead, and allocates nothing for it.
#include "platform/windows/system.h"

namespace wrap16::platform {

LookAhead* open_look_ahead(Handle) { return nullptr; }
void close_look_ahead(LookAhead*) {}
View peek(LookAhead*) { return {{false, 0, error_peek_unsupported}, nullptr, false}; }
void took(LookAhead*, const char*, std::size_t) {}
OsError skip(LookAhead*, std::size_t) { return error_peek_unsupported; }

}  // namespace wrap16::platform
