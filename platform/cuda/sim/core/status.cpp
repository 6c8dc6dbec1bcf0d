/*
 * Finds the message for a result code by expanding the shared status list into comparisons that
 * also test the interface.
 */
#include "status.h"

namespace orv::sim {

const char* status_text(int code, Library library) {
#define ORV_SIM_STATUS_TEXT(name, value, owner, text)                                      \
    if (code == (value) && (Library::owner == Library::both || Library::owner == library)) \
        return text;
    ORV_SIM_STATUS_LIST(ORV_SIM_STATUS_TEXT)
#undef ORV_SIM_STATUS_TEXT
    return nullptr;
}

}  // namespace orv::sim
