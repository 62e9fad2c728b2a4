/* mvversion_ reports the version of the header the library was built from, and a host built
 * against the header sees the same numbers in MVMIX_VERSION_MAJOR, _MINOR, _PATCH and MVMIX_VERSION. */
#include <stdio.h>
#include <string.h>

#include "mvmix.h"

int main(void) {
    int32_t major = -1, minor = -1, patch = -1;
    mvversion_(&major, &minor, &patch);
    char text[64];
    snprintf(text, sizeof text, "%d.%d.%d", (int)major, (int)minor, (int)patch);
    int failures = 0;
    if (major != MVMIX_VERSION_MAJOR || minor != MVMIX_VERSION_MINOR || patch != MVMIX_VERSION_PATCH) {
        fprintf(stderr, "mvversion_ gives %s, the header %d.%d.%d\n", text, MVMIX_VERSION_MAJOR,
                MVMIX_VERSION_MINOR, MVMIX_VERSION_PATCH);
        ++failures;
    }
    if (strcmp(text, MVMIX_VERSION) != 0) {
        fprintf(stderr, "MVMIX_VERSION is \"%s\", the numbers say %s\n", MVMIX_VERSION, text);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
