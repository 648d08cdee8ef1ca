// Under ThreadSanitizer only. GLib and GObject are not built with it: the
// atomic reference counts and the locks with which they hand an object from
// thread to thread are unseen, and an object's freeing on the other thread
// looks like a race. Compiled into every test program of that build, so
// that no environment has to carry the list.
extern "C" const char* __tsan_default_suppressions() {
  return "race:g_type_free_instance\n"
         "race:libgobject-2.0.so\n"
         "race:libglib-2.0.so\n";
}
