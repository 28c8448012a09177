#include "app/bootstrap/runtime_startup.hpp"

#include <array>
#include <string_view>

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/short_press_rules.hpp"
#include "common/deadline.hpp"
#include "common/log.hpp"
#include "core/asr_orchestrator/service_asr_orchestrator.hpp"
#include "core/asr_orchestrator/streaming_preconnect.hpp"
#include "core/asr_stream_client/asr_stream_client.hpp"
#include "core/config_client/config_refresh_loop.hpp"
#include "core/http_client/proxy_settings.hpp"
#include "core/organizer/http_organizer.hpp"
#include "core/overlap_dedup/caret_overlap_dedup.hpp"
#include "core/rule_engine/short_press_rule_engine.hpp"
#include "core/context_capture_service/local_context_capture_service.hpp"
#include "core/router/process_map_router.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "platform/audio_input/replay_host.hpp"
#include "platform/macos/audio/macos_audio_capture.hpp"
#include "platform/macos/ax_context/ax_context.hpp"
#include "platform/macos/focus/mac_focus.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "platform/windows/audio/windows_audio_capture.hpp"
#include "platform/windows/text_input/paste_injector.hpp"
#include "platform/windows/uia_context/uia_context_service.hpp"

namespace talvoro::app::bootstrap {
namespace {

// The voice proxy's HTTP exchanges (recognition upload and fallback, the rewrite warm-up, the rewrite)
// share one client on the network context; none when its TLS context cannot be set up.
std::optional<core::http::HttpClient> voice_proxy_client(common::AsyncRuntime& async_runtime) {
  core::http::HttpClientOptions options;
  options.proxy = core::http::ProxySettings::from_environment();
  auto client = core::http::HttpClient::create(async_runtime.network_executor(), std::move(options));
  if (!client) {
    common::log::write("[bootstrap] voice proxy client unavailable: {}", client.error());
    return std::nullopt;
  }
  return std::move(*client);
}

// Recognition over the voice proxy: the stream client and its HTTP fallback, the one-shot upload and
// the rewrite warm-up. Streaming runs on the runtime's own context, which runs one handler at a time as
// the run's time limits need.
std::shared_ptr<core::AsrOrchestrator> recognition_service(const BootstrappedServices& services,
                                                           common::AsyncRuntime& async_runtime,
                                                           const std::optional<core::http::HttpClient>& client) {
  auto stream_client = core::AsrStreamClient::create(async_runtime.network_executor(),
                                                     core::AsrStreamClientOptions{services.proxy.credentials});
  if (!client || !stream_client) {
    common::log::write("[bootstrap] recognition service unavailable: {}",
                       stream_client ? std::string("no HTTP client") : stream_client.error());
    return nullptr;
  }
  // The audio-pipeline line goes to the telemetry folder the start-up gave the service, beside the other
  // telemetry files. It is a file append: it goes to the blocking pool, so that the final it follows
  // reaches the runtime without waiting for the disk.
  core::AudioPipelineRecordSink record_off_the_runtime = [&async_runtime, telemetry = services.telemetry](
                                                             const core::AudioPipelineRecord& record) {
    (void)async_runtime.spawn_blocking([telemetry, record] { telemetry->record_audio_pipeline(record); });
  };
  auto streaming = std::make_shared<const core::StreamingRecognition>(core::StreamingRecognitionParts{
      .executor = async_runtime.runtime_executor(),
      .connect = core::stream_connector_of(std::move(*stream_client)),
      .uploader = core::AsrHttpUploader{*client, services.proxy.credentials, core::ogg_opus_upload_encoder()},
      .record_audio_pipeline = std::move(record_off_the_runtime),
  });
  return std::make_shared<core::ServiceAsrOrchestrator>(core::AsrOrchestratorDependencies{
      .client = *client, .credentials = services.proxy.credentials, .streaming = std::move(streaming)});
}

// The local cleaning, the rewrite client, the overlap trims and the rollout flag the pipelines read.
TextServices text_services(const BootstrappedServices& services, const std::optional<core::http::HttpClient>& client) {
  const bool ultra_short_bypass = read_ultra_short_bypass_flag_from_env();
  common::log::write("[bootstrap] ultra_short_bypass={}", ultra_short_bypass);
  return TextServices{
      .rule_engine = std::make_shared<const core::ShortPressRuleEngine>(),
      .organizer = client ? std::make_shared<core::HttpOrganizer>(*client, services.proxy.credentials) : nullptr,
      .overlap = std::make_shared<const core::CaretOverlapDedup>(),
      .rollout = services.proxy.rollout_config,
      .ultra_short_bypass = ultra_short_bypass,
  };
}

// The paste, the clipboard and the synthetic keys on the process's desktop.
InsertServices insert_services(const BootstrappedServices& services) {
  auto keys = std::make_shared<platform::MacTextInput>(*services.desktop);
  return InsertServices{.injector = std::make_shared<platform::PasteInjector>(services.clipboard, keys),
                        .clipboard = services.clipboard,
                        .keys = keys};
}

// Focus snapshots and caret reads work on the process's desktop; the caret reads share one
// accessibility read slot.
RecordingServices recording_services(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                                     const std::optional<core::http::HttpClient>& client) {
  return RecordingServices{
      .asr = recognition_service(services, async_runtime, client),
      .route = services.proxy.route,
      .proxy_credentials = services.proxy.credentials,
      .keychain = services.credentials.keychain,
      .credentials = services.credentials.manager,
      .credential_lock = services.credentials.lock,
      .dictionary = services.dictionary,
      .router = std::make_shared<const core::ProcessMapRouter>(services.process_map, services.browser_title_rules),
      .focus = std::make_shared<platform::MacFocus>(*services.desktop),
      .context_capture = std::make_shared<const core::LocalContextCaptureService>(),
      .caret_reads = std::make_shared<platform::UiaContextService>(
          std::make_shared<platform::AxContext>(*services.desktop), async_runtime.blocking_executor(),
          common::steady_timers(), common::AsyncSemaphore::create(1)),
  };
}

struct NamedTask {
  const std::optional<common::JoinHandle<void>>& task;
  std::string_view name;
};

void log_still_running(std::string_view name, std::chrono::milliseconds limit) {
  common::log::write("[runtime] {} still running after {} ms at shutdown", name, limit.count());
}

// Waits for `task` until `deadline` at the latest.
void await_stopped(const NamedTask& stopping, std::chrono::steady_clock::time_point deadline,
                   std::chrono::milliseconds limit) {
  if (stopping.task && !stopping.task->wait_for(common::time_left_until(deadline))) {
    log_still_running(stopping.name, limit);
  }
}

}  // namespace

RuntimeHandles make_runtime_handles(core::RuntimeCommandSender command_sender) {
  return RuntimeHandles{.command_sender = std::move(command_sender),
                        .recording_state = std::make_shared<core::RecordingStateFlag>(),
                        .read_model = make_shared_read_model(),
                        .audio_ducking = std::make_shared<common::Guarded<bool>>(false),
                        .audio_host = platform::audio_input::default_audio_host()};
}

void start_config_poll(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                       RuntimeHandles& handles) {
  handles.config_poll = core::spawn_config_refresh_loop(
      core::ConfigPollRuntime{.executor = async_runtime.network_executor(),
                              .blocking_pool = async_runtime.blocking_executor()},
      services.proxy.config_base_url, services.proxy.rollout_config, services.database, services.proxy.rollout_seed);
}

void start_runtime(const BootstrappedServices& services, RuntimeHandles& handles,
                   core::RuntimeCommandReceiver receiver, common::AsyncRuntime& async_runtime,
                   framework::AppHandle app_handle) {
  const std::optional<core::http::HttpClient> client = voice_proxy_client(async_runtime);
  TextServices text = text_services(services, client);
  auto audio_capture = platform::macos::MacosAudioCapture::with_app_handle(
      app_handle, handles.audio_host, {platform::macos::prewarm_enabled(), {}});
  handles.audio_capture = audio_capture;
  auto runtime = std::make_unique<AppRuntime>(
      RuntimeEnvironment{async_runtime}, std::move(receiver), handles.command_sender, services.telemetry,
      std::move(app_handle), handles.read_model, services.preferences, services.help_me_do_tasks,
      services.result_center, handles.audio_ducking, handles.recording_state, std::move(audio_capture));
  runtime->set_history_service(services.history);
  runtime->set_user_dictionary_service(services.user_dictionary);
  runtime->set_recording_services(recording_services(services, async_runtime, client));
  runtime->set_text_services(std::move(text));
  runtime->set_insert_services(insert_services(services));
  handles.command_loop = async_runtime.spawn(AppRuntime::run_loop(std::move(runtime)));
}

void stop_runtime(const RuntimeHandles& handles, std::chrono::milliseconds limit) {
  const std::array<NamedTask, 3> tasks{NamedTask{handles.update_wake, "update wake"},
                                       NamedTask{handles.config_poll, "/config poll"},
                                       NamedTask{handles.command_loop, "command loop"}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const NamedTask& stopping : tasks) {
    if (stopping.task) {
      stopping.task->abort();
    }
  }
  // Asked at once, so that the captures end while the tasks do, whether or not the loop's end drops
  // the runtime in time.
  if (handles.audio_capture) {
    handles.audio_capture->end_captures();
  }
  for (const NamedTask& stopping : tasks) {
    await_stopped(stopping, deadline, limit);
  }
  if (handles.audio_capture && !handles.audio_capture->captures_released_by(deadline)) {
    log_still_running("audio capture", limit);
  }
}

}  // namespace talvoro::app::bootstrap
