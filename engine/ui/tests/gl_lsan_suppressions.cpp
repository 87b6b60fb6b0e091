// In this GL program fontconfig keeps one block of its configuration past FcFini
// (the label tests without GL free everything); the leak is in the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
