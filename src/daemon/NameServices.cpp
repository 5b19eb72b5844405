#include "daemon/NameServices.h"

#if LANVOY_STATIC_LIBC
#include <nss.h>
#endif

void KeepNameServicesBuiltIn() {
#if LANVOY_STATIC_LIBC
    __nss_configure_lookup("hosts", "files dns");
    __nss_configure_lookup("passwd", "files");
    __nss_configure_lookup("group", "files");
#endif
}
