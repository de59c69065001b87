// Vm methods that queue edits to the pivot cache parts of a loaded package:
// rows on the shared path of vm_object_edits.h.
#include "lib/vm_object_edits.h"

namespace verdamo_binding {

PyMethodDef VM_PIVOT_METHODS[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
