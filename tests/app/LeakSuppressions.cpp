// Fontconfig keeps its configuration for the life of the process, which the leak checker of the
// sanitizer build reports as soon as a widget test lays out text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
