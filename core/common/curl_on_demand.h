// libcurl, loaded when the first transfer starts.
//
// libcurl links some twenty-five further libraries (TLS, Kerberos, LDAP, SSH, …), which every process would
// otherwise load at start although most runs (a call, the window's first screen) never reach the network.
// So the programs do not link it: core/common/curl_on_demand.cpp defines the few libcurl functions the
// core calls (sync's HTTP, the assistant's client), and the first call of any of them loads
// libcurl.so.4 and hands every call on to it. Code keeps calling libcurl through <curl/curl.h> as usual.
//
// When the library cannot be loaded, curl_global_init answers CURLE_FAILED_INIT and the handle makers
// answer null, which the callers already report as a transfer that cannot start; the reason goes to stderr
// once.
#pragma once
