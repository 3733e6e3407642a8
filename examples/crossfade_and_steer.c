/* crossfade_and_steer: what a game does with ravozezuz.dll, in one file.

     crossfade_and_steer BGM_A.ogg BGM_B.ogg SE.ogg

   1. BGM A plays, looping, from a mix clock sample a little ahead.
   2. BGM B starts on a clock sample of the mix, fading in, while A fades out
      over the same length: a crossfade on the sample.
   3. An SE, read into memory by the program as a game reads it from its
      pack file, plays from there and is steered while it sounds: volume,
      pan, pitch, then a stop with a fade.
   4. B fades out and the program ends.

   Every event the library tells (a fade finished, a BGM looped or ended, an
   SE ended) is printed as it comes, one line each, with the mix clock sample
   it was heard at. The library never calls into the program: it polls, as a
   game does once a frame. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <locale.h>
#include <ravozezuz/ravozezuz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
  kLeadMs = 250,      /* how far ahead of what is heard a start is placed */
  kCrossfadeMs = 750, /* A out and B in, over the same length */
  kSteerStepMs = 400, /* the SE sounds this long between two changes */
  kSeStopFadeMs = 200,
  kEndFadeMs = 300,
  kWaitLimitMs = 5000 /* gives up on an event that does not come */
};

/* The two BGM players, named in what is printed. */
typedef struct Bgms {
  PlayerHandle a;
  PlayerHandle b;
} Bgms;

/* Prints a text from outside the program (a library message) with anything
   but printable ASCII escaped, so that it cannot steer the terminal. */
static void PrintSafe(FILE* out, const char* text) {
  const unsigned char* c;
  for (c = (const unsigned char*)text; *c; ++c) {
    if (*c >= 0x20 && *c < 0x7f) {
      fputc(*c, out);
    } else {
      fprintf(out, "\\x%02x", *c);
    }
  }
}

static int Fail(const char* what) {
  fprintf(stderr, "%s failed: ", what);
  PrintSafe(stderr, Vorbis_GetLastError());
  fputc('\n', stderr);
  Vorbis_FinalizeAll();
  return 1;
}

static void SleepMs(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* The library takes wide paths; in a UTF-8 locale (or for ASCII paths)
   mbstowcs gives exactly the code points it reads them as. The caller frees
   the result; NULL when the bytes do not convert. */
static wchar_t* WidePath(const char* path) {
  const size_t length = mbstowcs(NULL, path, 0);
  wchar_t* wide;
  if (length == (size_t)-1) return NULL;
  wide = malloc((length + 1) * sizeof *wide);
  if (wide) mbstowcs(wide, path, length + 1);
  return wide;
}

static int LoadBgm(PlayerHandle player, const char* path) {
  wchar_t* wide = WidePath(path);
  int loaded;
  if (!wide) {
    fprintf(stderr, "a path does not convert to the locale's characters\n");
    return 0;
  }
  loaded = VorbisPlayer_LoadFile(player, wide);
  free(wide);
  return loaded;
}

/* The whole file in a buffer the caller frees; NULL on failure. */
static void* ReadWholeFile(const char* path, long* bytes) {
  FILE* file = fopen(path, "rb");
  void* data = NULL;
  long size;
  if (!file) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    data = malloc((size_t)size);
    if (data && fread(data, 1, (size_t)size, file) != (size_t)size) {
      free(data);
      data = NULL;
    }
    *bytes = size;
  }
  fclose(file);
  return data;
}

static const char* PlayerName(const Bgms* bgms, PlayerHandle player) {
  if (player == bgms->a) return "A";
  if (player == bgms->b) return "B";
  return "?";
}

/* Prints every event waiting, one line each; returns 1 when one of them is
   of type `type` for `player` (or any player when null), 0 otherwise. */
static int PrintEvents(const Bgms* bgms, int32_t type, PlayerHandle player) {
  VorbisEvent event;
  int seen = 0;
  while (Vorbis_PollEvent(&event)) {
    const long long at = (long long)event.clockSample;
    switch (event.type) {
      case VORBIS_EVENT_BGM_ENDED:
        printf("event BGM_ENDED %s at %lld\n", PlayerName(bgms, event.player), at);
        break;
      case VORBIS_EVENT_BGM_LOOPED:
        printf("event BGM_LOOPED %s count %lld at %lld\n", PlayerName(bgms, event.player), (long long)event.count, at);
        break;
      case VORBIS_EVENT_FADE_FINISHED:
        printf("event FADE_FINISHED %s %s at %lld\n", PlayerName(bgms, event.player), event.count ? "in" : "out", at);
        /* A faded-out player plays on silently: stop it. */
        if (!event.count) VorbisPlayer_Stop(event.player);
        break;
      case VORBIS_EVENT_SE_ENDED:
        printf("event SE_ENDED %d at %lld\n", (int)event.seHandle, at);
        break;
      case VORBIS_EVENT_OUTPUT_LOST:
        printf("event OUTPUT_LOST at %lld\n", at);
        break;
      case VORBIS_EVENT_OUTPUT_FOUND:
        printf("event OUTPUT_FOUND at %lld\n", at);
        break;
      case VORBIS_EVENT_DROPPED:
        printf("event DROPPED %lld\n", (long long)event.count);
        break;
      default:
        printf("event %d\n", (int)event.type);
        break;
    }
    if (event.type == type && (!player || event.player == player)) seen = 1;
  }
  fflush(stdout);
  return seen;
}

/* Waits `ms` milliseconds, printing events as they come, as a game's frame
   loop would. */
static void Wait(const Bgms* bgms, long ms) {
  long waited;
  for (waited = 0; waited < ms; waited += 10) {
    PrintEvents(bgms, 0, NULL);
    SleepMs(10);
  }
}

/* Waits until an event of `type` for `player` is printed; 0 on timeout. */
static int WaitForEvent(const Bgms* bgms, int32_t type, PlayerHandle player) {
  long waited;
  for (waited = 0; waited < kWaitLimitMs; waited += 10) {
    if (PrintEvents(bgms, type, player)) return 1;
    SleepMs(10);
  }
  fprintf(stderr, "an event did not come within %d ms\n", kWaitLimitMs);
  return 0;
}

/* Prints what the program does, at the mix clock sample heard as it does it. */
static void Say(const char* what) {
  printf("clock %lld: %s\n", (long long)Vorbis_GetMixClockSamples(), what);
  fflush(stdout);
}

int main(int argc, char** argv) {
  Bgms bgms;
  int64_t lead, startA, startB;
  void* seData;
  long seBytes = 0;
  VorbisSePlayOptions options;
  int32_t se;

  if (argc != 4) {
    fprintf(stderr, "usage: crossfade_and_steer BGM_A.ogg BGM_B.ogg SE.ogg\n");
    return 2;
  }
  setlocale(LC_CTYPE, "");
  if (!Vorbis_InternalInit()) return Fail("Vorbis_InternalInit");
  if (!VorbisSePool_Init(8)) return Fail("VorbisSePool_Init");
  bgms.a = VorbisPlayer_Create();
  bgms.b = VorbisPlayer_Create();
  if (!bgms.a || !bgms.b) return Fail("VorbisPlayer_Create");
  if (!LoadBgm(bgms.a, argv[1])) return Fail("loading BGM A");
  if (!LoadBgm(bgms.b, argv[2])) return Fail("loading BGM B");
  VorbisPlayer_SetLoop(bgms.a, 1);
  VorbisPlayer_SetLoop(bgms.b, 1);
  printf("mix rate %d Hz\n", (int)Vorbis_GetMixRate());

  /* 1. A starts on a clock sample a little ahead of what is heard: its first
     frame sounds exactly there, at full gain. */
  lead = (int64_t)Vorbis_GetMixRate() * kLeadMs / 1000;
  startA = Vorbis_GetMixClockSamples() + lead;
  if (!VorbisPlayer_PlayAtClockSample(bgms.a, startA)) return Fail("VorbisPlayer_PlayAtClockSample");
  printf("clock %lld: A starts at clock %lld\n", (long long)Vorbis_GetMixClockSamples(), (long long)startA);
  Wait(&bgms, kLeadMs + 600);

  /* 2. The crossfade. B waits silent until its clock sample and rises from
     silence there; A's fade-out is started once that sample is heard, so
     the two cross over the same length. */
  startB = Vorbis_GetMixClockSamples() + lead;
  if (!VorbisPlayer_PlayAtClockSample(bgms.b, startB)) return Fail("VorbisPlayer_PlayAtClockSample");
  VorbisPlayer_StartFadeIn(bgms.b, kCrossfadeMs);
  printf("clock %lld: B starts at clock %lld, fading in over %d ms\n", (long long)Vorbis_GetMixClockSamples(),
         (long long)startB, kCrossfadeMs);
  while (Vorbis_GetMixClockSamples() < startB) Wait(&bgms, 1);
  VorbisPlayer_StartFadeOut(bgms.a, kCrossfadeMs);
  Say("A fades out");
  if (!WaitForEvent(&bgms, VORBIS_EVENT_FADE_FINISHED, bgms.a)) return Fail("the crossfade");

  /* 3. The SE from memory. The library copies the bytes (the buffer may go
     at once) and keeps them decoded, keyed by their bytes. */
  seData = ReadWholeFile(argv[3], &seBytes);
  if (!seData) {
    fprintf(stderr, "the SE file cannot be read\n");
    Vorbis_FinalizeAll();
    return 1;
  }
  memset(&options, 0, sizeof options);
  options.volume = 0.8f;
  options.pan = 0.0f;
  options.pitch = 1.0f;
  options.priority = 1; /* a sound of priority 0 never takes its voice */
  se = VorbisSePool_PlayMemory(seData, seBytes, &options);
  free(seData);
  if (se < 0) return Fail("VorbisSePool_PlayMemory");
  printf("clock %lld: SE %d plays from memory\n", (long long)Vorbis_GetMixClockSamples(), (int)se);
  Wait(&bgms, kSteerStepMs);
  /* Each change is ramped: no click, whenever it comes. */
  VorbisSePool_SetVolume(se, 0.4f);
  Say("SE volume 0.4");
  Wait(&bgms, kSteerStepMs);
  VorbisSePool_SetPan(se, 1.0f);
  Say("SE pan right");
  Wait(&bgms, kSteerStepMs);
  VorbisSePool_SetPitch(se, 1.5f);
  Say("SE pitch 1.5");
  Wait(&bgms, kSteerStepMs);
  VorbisSePool_StopFade(se, kSeStopFadeMs);
  Say("SE stops, fading");
  if (!WaitForEvent(&bgms, VORBIS_EVENT_SE_ENDED, NULL)) return Fail("the SE's stop");
  Wait(&bgms, kSteerStepMs);

  /* 4. B fades out; the program ends once that is heard. */
  VorbisPlayer_StartFadeOut(bgms.b, kEndFadeMs);
  Say("B fades out");
  if (!WaitForEvent(&bgms, VORBIS_EVENT_FADE_FINISHED, bgms.b)) return Fail("the last fade");
  VorbisPlayer_Destroy(bgms.a);
  VorbisPlayer_Destroy(bgms.b);
  Vorbis_FinalizeAll();
  printf("done\n");
  return 0;
}
