/* Loads ravozezuz.dll by name, as the player does, starts and finalizes it
   and unloads it, ROUNDS times: a host built with AddressSanitizer reports
   what each load leaves behind. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef int32_t InitFn(void);
typedef void FinalizeFn(void);

int main(int argc, char** argv) {
  const int rounds = argc > 2 ? atoi(argv[2]) : 1;
  for (int i = 0; i < rounds; ++i) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    InitFn* init = (InitFn*)dlsym(library, "Vorbis_InternalInit");
    FinalizeFn* finalize = (FinalizeFn*)dlsym(library, "Vorbis_FinalizeAll");
    if (!init || !finalize || !init()) return 1;
    finalize();
    dlclose(library);
  }
  return 0;
}
