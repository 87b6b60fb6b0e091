// libsndfile 1.2 leaks its Vorbis info block when an Ogg file fails to open
// (truncated headers); the leak is in the library, not in the kit.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }
