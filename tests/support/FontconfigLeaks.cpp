// fontconfig (which the drawing layer and GTK load to lay out text) keeps a
// few bytes of the configuration it parses at start-up until the process
// ends, without any reference to them. The leak checker of the sanitizer
// build sees only the allocating frame inside the library (it is built
// without frame pointers), so it is told to pass over leaks allocated there.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
