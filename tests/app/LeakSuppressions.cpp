// Fontconfig, loaded by Qt's font database, keeps caches it never frees; the leak checker of the
// sanitizer build is told so here rather than through the environment of every run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
