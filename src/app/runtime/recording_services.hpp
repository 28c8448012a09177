#pragma once

// What recording start and stop call besides the capture front: recognition, the voice-proxy route and
// sign-in gate, the keychain for the bring-your-own key, the dictionary's hotwords, the router, the
// focus snapshot and the reads around the caret. Each may be absent; the runtime then goes on without
// that step (logged where the user would notice).

#include <chrono>
#include <memory>

#include "common/async_runtime/async_semaphore.hpp"
#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/context_capture_service/context_capture_service.hpp"
#include "core/dictionary_service/dictionary_service.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "core/router/context_router.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/windows/credential/credential_manager.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::app {

// Waits of recording start and stop that tests shorten.
struct RecordingTimings {
  // The whole bring-your-own-key read: waiting for the credential lock and then for the keychain. A
  // slow keychain must not hold the command loop; past this the recording goes to the proxy.
  std::chrono::milliseconds credential_read_limit{3000};
  // The start waits for the focus snapshot and then for the capture's start answer; a read or a device
  // open that hangs must not freeze every trigger. Past either limit the start fails as a capture error.
  std::chrono::milliseconds focus_snapshot_limit{3000};
  std::chrono::milliseconds capture_start_limit{5000};
};

struct RecordingServices {
  std::shared_ptr<core::AsrOrchestrator> asr;  // absent: recordings end with a recognition failure
  std::shared_ptr<const core::ProxyRoute> route;  // the voice base address
  std::shared_ptr<const core::http::ProxyCredentials> proxy_credentials;  // the sign-in gate
  // The keychain (kept alive for the manager, which refers to it), the credential store over it and
  // the credential lock shared with the page commands.
  std::shared_ptr<platform::Keychain> keychain;
  std::shared_ptr<const platform::CredentialManager> credentials;
  std::shared_ptr<common::AsyncSemaphore> credential_lock;
  std::shared_ptr<core::SharedDictionary> dictionary;
  std::shared_ptr<const core::ContextRouter> router;
  std::shared_ptr<platform::WindowsFocusProvider> focus;  // absent: the default snapshot
  std::shared_ptr<const core::ContextCaptureService> context_capture;
  std::shared_ptr<platform::UiaContextReader> caret_reads;  // absent: no read around the caret
  common::EnvLookup env = common::process_environment();
  RecordingTimings timings{};
};

}  // namespace talvoro::app
