// The default endpoint through WASAPI: shared mode, event-driven, float
// stereo at the endpoint's mix rate (the rate Windows' own mixer runs at,
// so nothing is converted on the way). device_loop.cpp runs the stream and
// reopens the default when it changes or goes away; here is what it calls.
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>

#include "output/device_loop.h"
#include "output/output.h"
#include "base/windows_error.h"

namespace rvz {

namespace {

// 50 ms: with 20 ms, a thread held up on a loaded machine (Wine's, with
// both cores busy) left gaps of 15-30 ms in most runs. A change made in the
// mix is heard after at most this much.
constexpr REFERENCE_TIME kBufferDuration = 500000;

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

bool Open(void* context, int rate, int* openedRate, std::string& error) {
  Endpoint& e = Of(context);
  if (!e.enumerator) {
    error = "the audio system cannot be reached (no device enumerator)";
    return false;
  }
  IMMDevice* device = nullptr;
  HRESULT hr = e.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
  if (FAILED(hr)) return Fail("no sound output device", hr, error, context);
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&e.client));
  Release(device);
  if (FAILED(hr)) {
    e.client = nullptr;
    return Fail("cannot open the sound output device", hr, error, context);
  }
  WAVEFORMATEX* mix = nullptr;
  hr = e.client->GetMixFormat(&mix);
  if (FAILED(hr)) return Fail("cannot read the device's format", hr, error, context);
  if (rate == 0) rate = static_cast<int>(mix->nSamplesPerSec);
  // The endpoint converts only when it must: a later default may run at
  // another rate or channel count than the mix the mixer was made for.
  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
  if (!IsFloatStereoAt(*mix, rate)) {
    flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  }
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
  hr = e.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, &format.Format, nullptr);
  if (FAILED(hr)) return Fail("the sound output device refused float stereo", hr, error, context);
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
  e.latencyFrames = SUCCEEDED(e.client->GetStreamLatency(&latency)) ? latency * rate / 10000000 : 0;
  *openedRate = rate;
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

struct WasapiState {
  Endpoint endpoint;
  DeviceLoop* loop = nullptr;
};

bool WasapiOpen(OutputDevice* device, const std::string&, std::string& error) {
  auto* s = new WasapiState;
  const EndpointOps ops = {&s->endpoint, ThreadBegin, ThreadEnd, Open, Start,
                           WaitForRoom, Acquire, ReleaseFrames, Delay, Close};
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

}  // namespace

const OutputBackend kWasapiOutput = {"wasapi", WasapiOpen, WasapiStart, WasapiClose};

}  // namespace rvz
