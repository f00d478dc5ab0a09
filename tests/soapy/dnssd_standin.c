// SPDX-License-Identifier: MIT
/* A stand-in for the DNS-SD daemon, preloaded into the SoapyRemote server
 * under test. The server publishes itself through avahi and gives up when
 * no daemon runs, which is the usual case on a build machine; this library
 * answers the client calls it makes as a running daemon would and
 * publishes nothing, so the test needs no daemon and announces nothing on
 * the network. The event loop calls stay avahi's own. */
#include <stddef.h>

enum { CLIENT_RUNNING = 2 }; /* AVAHI_CLIENT_S_RUNNING */

static int client;
static int group;

void* avahi_client_new(const void* poll, int flags, void* callback, void* userdata, int* error) {
    (void)poll; (void)flags; (void)callback; (void)userdata;
    if (error) *error = 0;
    return &client;
}
void avahi_client_free(void* c) { (void)c; }
int avahi_client_get_state(void* c) { (void)c; return CLIENT_RUNNING; }
int avahi_client_errno(void* c) { (void)c; return 0; }
const char* avahi_client_get_version_string(void* c) { (void)c; return "stand-in"; }
const char* avahi_client_get_host_name(void* c) { (void)c; return "localhost"; }
const char* avahi_client_get_domain_name(void* c) { (void)c; return "local"; }
const char* avahi_client_get_host_name_fqdn(void* c) { (void)c; return "localhost.local"; }

void* avahi_entry_group_new(void* c, void* callback, void* userdata) {
    (void)c; (void)callback; (void)userdata;
    return &group;
}
void* avahi_entry_group_get_client(void* g) { (void)g; return &client; }
int avahi_entry_group_add_service_strlst(void* g, int interface, int protocol, int flags, const char* name,
                                         const char* type, const char* domain, const char* host,
                                         unsigned short port, void* txt) {
    (void)g; (void)interface; (void)protocol; (void)flags; (void)name; (void)type; (void)domain; (void)host;
    (void)port; (void)txt;
    return 0;
}
int avahi_entry_group_commit(void* g) { (void)g; return 0; }
int avahi_entry_group_free(void* g) { (void)g; return 0; }
