/* A shared object that has the module's load entry but none of its other
 * entry points: what a host meets when --module names the wrong file. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t VwModuleEntry(void *module, uint32_t reason,
                                                             void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
