// A module that loads but does not export the vision library's entry point.

extern "C" __attribute__((visibility("default"))) int sgt_Library_other() {
  return 1;
}
