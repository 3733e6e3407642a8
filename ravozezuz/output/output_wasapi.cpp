// The default endpoint through WASAPI: shared mode, event-driven, float
// stereo at the endpoint's mix rate (the rate Windows' own mixer runs at,
// so nothing is converted on the way). device_loop.cpp runs the stream,
// keeps only part of its buffer filled and reopens the default when it
// changes or goes away; here is what it calls.
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "output/device_loop.h"
#include "output/output.h"
#include "base/windows_error.h"

namespace rvz {

namespace {

// 100-ns units of REFERENCE_TIME.
constexpr int64_t kUnitsPerSecond = 10000000;
// The buffer asked for (more when the fill has grown past it), of which the
// loop fills only part: room for the fill to grow without a reopen. Not
// more: under Wine, what the sound server has not taken piles up to twice
// the buffer while it is slow to start, and stays as latency.
constexpr REFERENCE_TIME kBufferDuration = 500000;
// A low-latency period (IAudioClient3) of at least this much: smaller ones
// wake the thread too often for what they save.
constexpr REFERENCE_TIME kLeastLowPeriod = 50000;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, whose definition mingw keeps in a
// library of its own.
constexpr GUID kFloatSubtype = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Tells the loop when the default render endpoint changes. Lives as long as
// the endpoint state that holds it; the reference count only serves COM.
class DefaultWatcher final : public IMMNotificationClient {
 public:
  std::atomic<DeviceLoop*> loop{nullptr};

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    DeviceLoop* l = loop.load();
    if (flow == eRender && role == eConsole && l) NotifyDefaultChanged(l);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

 private:
  std::atomic<ULONG> refs_{1};
};

struct Endpoint {
  bool comReady = false;
  HANDLE task = nullptr;  // the thread's multimedia scheduling class
  IMMDeviceEnumerator* enumerator = nullptr;
  DefaultWatcher watcher;
  bool watching = false;

  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  HANDLE ready = nullptr;  // signalled each period
  UINT32 bufferFrames = 0;
  int64_t latencyFrames = 0;  // the stream's own, past the buffer
};

int FramesOf(REFERENCE_TIME units, int rate) { return static_cast<int>(units * rate / kUnitsPerSecond); }
REFERENCE_TIME UnitsOf(int frames, int rate) {
  return (int64_t{frames} * kUnitsPerSecond + rate - 1) / rate;
}

Endpoint& Of(void* context) { return *static_cast<Endpoint*>(context); }

void ThreadBegin(void* context) {
  Endpoint& e = Of(context);
  e.comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  DWORD taskIndex = 0;
  e.task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&e.enumerator)))) {
    e.enumerator = nullptr;
    return;
  }
  e.watching = SUCCEEDED(e.enumerator->RegisterEndpointNotificationCallback(&e.watcher));
}

void ThreadEnd(void* context) {
  Endpoint& e = Of(context);
  if (e.watching) e.enumerator->UnregisterEndpointNotificationCallback(&e.watcher);
  e.watching = false;
  Release(e.enumerator);
  if (e.task) AvRevertMmThreadCharacteristics(e.task);
  e.task = nullptr;
  if (e.comReady) CoUninitialize();
  e.comReady = false;
}

void Close(void* context) {
  Endpoint& e = Of(context);
  if (e.client) e.client->Stop();
  Release(e.render);
  Release(e.client);
  if (e.ready) CloseHandle(e.ready);
  e.ready = nullptr;
}

bool IsFloatStereoAt(const WAVEFORMATEX& f, int rate) {
  if (f.nChannels != 2 || static_cast<int>(f.nSamplesPerSec) != rate || f.wBitsPerSample != 32) return false;
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  return f.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
         reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f).SubFormat == kFloatSubtype;
}

bool Fail(const char* what, HRESULT hr, std::string& error, void* context) {
  error = std::string(what) + " (" + WindowsErrorText(static_cast<uint32_t>(hr)) + ")";
  Close(context);
  return false;
}

// The default endpoint's client; null with what failed.
IAudioClient* Activate(Endpoint& e, HRESULT* hr, const char** failed) {
  IMMDevice* device = nullptr;
  *hr = e.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
  if (FAILED(*hr)) {
    *failed = "no sound output device";
    return nullptr;
  }
  IAudioClient* client = nullptr;
  *hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  Release(device);
  *failed = "cannot open the sound output device";
  return SUCCEEDED(*hr) ? client : nullptr;
}

// A shared stream at a period below the engine's usual one, where the
// system has them (IAudioClient3, Windows 10 and later; Wine has none).
// Its period in frames, or 0 when there is none; *tried when the client
// was given to InitializeSharedAudioStream (and cannot be initialised
// again).
int InitializeLowLatency(IAudioClient* client, DWORD flags, const WAVEFORMATEX& format, bool* tried) {
  IAudioClient3* client3 = nullptr;
  if (FAILED(client->QueryInterface(__uuidof(IAudioClient3), reinterpret_cast<void**>(&client3)))) return 0;
  UINT32 usual = 0, unit = 0, least = 0, most = 0;
  UINT32 period = 0;
  const int rate = static_cast<int>(format.nSamplesPerSec);
  if (SUCCEEDED(client3->GetSharedModeEnginePeriod(&format, &usual, &unit, &least, &most)) && unit > 0) {
    const UINT32 wanted = std::max<UINT32>(least, static_cast<UINT32>(FramesOf(kLeastLowPeriod, rate)));
    period = (wanted + unit - 1) / unit * unit;
    if (period >= usual || period > most) period = 0;  // nothing to gain
  }
  if (period > 0) {
    *tried = true;
    if (FAILED(client3->InitializeSharedAudioStream(flags, period, &format, nullptr))) period = 0;
  }
  // The engine runs at one period for all its streams: another program's
  // may be in force.
  WAVEFORMATEX* engineFormat = nullptr;
  UINT32 current = 0;
  if (period > 0 && SUCCEEDED(client3->GetCurrentSharedModeEnginePeriod(&engineFormat, &current))) {
    CoTaskMemFree(engineFormat);
    if (current > 0) period = current;
  }
  Release(client3);
  return static_cast<int>(period);
}

bool Open(void* context, int rate, int minBufferFrames, EndpointShape* shape, std::string& error) {
  Endpoint& e = Of(context);
  if (!e.enumerator) {
    error = "the audio system cannot be reached (no device enumerator)";
    return false;
  }
  HRESULT hr = S_OK;
  const char* failed = "";
  e.client = Activate(e, &hr, &failed);
  if (!e.client) return Fail(failed, hr, error, context);
  WAVEFORMATEX* mix = nullptr;
  hr = e.client->GetMixFormat(&mix);
  if (FAILED(hr)) return Fail("cannot read the device's format", hr, error, context);
  if (rate == 0) rate = static_cast<int>(mix->nSamplesPerSec);
  // The endpoint converts only when it must: a later default may run at
  // another rate or channel count than the mix the mixer was made for.
  const bool converted = !IsFloatStereoAt(*mix, rate);
  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
  if (converted) flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  CoTaskMemFree(mix);

  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = 2 * sizeof(float);
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof format - sizeof format.Format;
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  format.SubFormat = kFloatSubtype;

  // Low-latency periods run at the engine's own format only. When its
  // buffer cannot hold the fill the loop keeps, a stream of the usual kind.
  bool tried = false;
  int period = converted ? 0 : InitializeLowLatency(e.client, flags, format.Format, &tried);
  if (period > 0 && (FAILED(e.client->GetBufferSize(&e.bufferFrames)) ||
                     static_cast<int>(e.bufferFrames) < minBufferFrames)) {
    period = 0;
  }
  const bool lowLatency = period > 0;
  if (!lowLatency) {
    if (tried) {
      Release(e.client);
      e.client = Activate(e, &hr, &failed);
      if (!e.client) return Fail(failed, hr, error, context);
    }
    const REFERENCE_TIME duration = std::max(UnitsOf(minBufferFrames, rate), kBufferDuration);
    hr = e.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &format.Format, nullptr);
    if (FAILED(hr)) return Fail("the sound output device refused float stereo", hr, error, context);
    REFERENCE_TIME usual = 0, least = 0;
    hr = e.client->GetDevicePeriod(&usual, &least);
    if (FAILED(hr)) return Fail("cannot read the device's period", hr, error, context);
    period = std::max(FramesOf(usual, rate), 1);
  }
  e.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!e.ready) return Fail("cannot create an event", HRESULT_FROM_WIN32(GetLastError()), error, context);
  hr = e.client->SetEventHandle(e.ready);
  if (SUCCEEDED(hr)) hr = e.client->GetBufferSize(&e.bufferFrames);
  if (SUCCEEDED(hr)) hr = e.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&e.render));
  if (FAILED(hr)) {
    e.render = nullptr;
    return Fail("cannot set up the sound output stream", hr, error, context);
  }
  REFERENCE_TIME latency = 0;
  e.latencyFrames = SUCCEEDED(e.client->GetStreamLatency(&latency)) ? FramesOf(latency, rate) : 0;
  shape->rate = rate;
  shape->bufferFrames = static_cast<int>(e.bufferFrames);
  shape->periodFrames = period;
  shape->lowLatency = lowLatency;
  return true;
}

bool Start(void* context) { return SUCCEEDED(Of(context).client->Start()); }

int WaitForRoom(void* context, int timeoutMs) {
  Endpoint& e = Of(context);
  // A lost device may stop signalling: the padding query tells either way.
  WaitForSingleObject(e.ready, static_cast<DWORD>(timeoutMs));
  UINT32 padding = 0;
  if (FAILED(e.client->GetCurrentPadding(&padding))) return -1;
  return static_cast<int>(e.bufferFrames - padding);
}

float* Acquire(void* context, int frames) {
  BYTE* data = nullptr;
  if (FAILED(Of(context).render->GetBuffer(static_cast<UINT32>(frames), &data))) return nullptr;
  return reinterpret_cast<float*>(data);
}

bool ReleaseFrames(void* context, int frames) {
  return SUCCEEDED(Of(context).render->ReleaseBuffer(static_cast<UINT32>(frames), 0));
}

int64_t Delay(void* context) {
  Endpoint& e = Of(context);
  UINT32 padding = 0;
  if (FAILED(e.client->GetCurrentPadding(&padding))) padding = e.bufferFrames;
  return int64_t{padding} + e.latencyFrames;
}

// A debug line (OutputDebugString: a debugger's or DebugView's, Wine's
// debugstr channel), never the console: only when the fill changes.
void BufferChanged(void*, const DeviceBufferState& state) {
  const std::string text = "ravozezuz: wasapi " + DescribeDeviceBuffer(state) + " after " +
                           std::to_string(state.underruns) + " underruns\n";
  OutputDebugStringA(text.c_str());
}

struct WasapiState {
  Endpoint endpoint;
  DeviceLoop* loop = nullptr;
};

bool WasapiOpen(OutputDevice* device, const std::string&, std::string& error) {
  auto* s = new WasapiState;
  const EndpointOps ops = {&s->endpoint, ThreadBegin,   ThreadEnd, Open,  Start,        WaitForRoom,
                           Acquire,     ReleaseFrames, Delay,     Close, BufferChanged, nullptr};
  int rate = 0;
  s->loop = OpenDeviceLoop(ops, &rate, error);
  if (!s->loop) {
    delete s;
    return false;
  }
  s->endpoint.watcher.loop.store(s->loop);
  device->mixRate = rate;
  device->state = s;
  return true;
}

void WasapiStart(OutputDevice* device, Mixer* mixer) {
  StartDeviceLoop(static_cast<WasapiState*>(device->state)->loop, mixer);
}

void WasapiClose(OutputDevice* device) {
  auto* s = static_cast<WasapiState*>(device->state);
  if (!s) return;
  CloseDeviceLoop(s->loop);
  delete s;
  device->state = nullptr;
}

std::string WasapiDescribe(const OutputDevice* device) {
  return "wasapi, " + DescribeDeviceBuffer(DeviceLoopBuffer(static_cast<const WasapiState*>(device->state)->loop));
}

}  // namespace

const OutputBackend kWasapiOutput = {"wasapi", WasapiOpen, WasapiStart, WasapiClose, WasapiDescribe, nullptr, false};

}  // namespace rvz
