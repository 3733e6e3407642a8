/* A program that links ravozezuz.dll as a game would: starts the library,
   makes a player and ends it all, printing the version it linked. */
#include <ravozezuz/ravozezuz.h>
#include <stdio.h>

int main(void) {
  if (!Vorbis_InternalInit()) {
    fprintf(stderr, "init failed: %s\n", Vorbis_GetLastError());
    return 1;
  }
  PlayerHandle player = VorbisPlayer_Create();
  if (!player) {
    fprintf(stderr, "no player: %s\n", Vorbis_GetLastError());
    return 1;
  }
  VorbisPlayer_Destroy(player);
  Vorbis_FinalizeAll();
  printf("ravozezuz %ls: initialised, player made, finalized\n", Vorbis_GetVersionString());
  return 0;
}
