// The launcher: start-up, the set-up step that starts the server sidecar, and
// the hand-over of the main window to the server's interface.
//
// Every failure here ends the process through shell::fail(), which reports
// this file's line and column.
#include "src/lib.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "facilities/process/facility.hpp"
#include "process/thread.hpp"
#include "shell/backend/platform.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "url/url.hpp"

namespace wf::launcher {
namespace {

constexpr const char* server_name = "server";
constexpr const char* server_address = "http://127.0.0.1:5000";
constexpr std::chrono::seconds handover_delay{5};
constexpr std::size_t definition_stack_size = 8 * 1024 * 1024;

// Sleeps, then points the main window at the server. Nothing checks that the
// server answers and nothing tries again: what the load shows is the web
// view's business.
void hand_over(shell::Window main_window) {
    std::this_thread::sleep_for(handover_delay);
    auto address = url::parse(server_address);
    if (!address) {
        shell::fail("invalid app url: " + address.error().message);
    }
    (void)main_window.navigate(std::string(address->href()));
}

Status start_server(shell::App& app) {
    auto* facility = app.plugin<process::Facility>();
    auto command = facility->sidecar(server_name);
    if (!command) {
        shell::fail("server sidecar missing \u2014 run npm run sidecar:build: " +
                    command.error().message);
    }
    command->env("WF_APP_ENV", "production");
    auto started = command->spawn();
    if (!started) {
        if (started.error().kind == process::Error::Kind::thread) {
            shell::fail("failed to spawn thread: " + started.error().message);
        }
        shell::fail("failed to start server sidecar: " + started.error().message);
    }
    // Let go of the server at once: the receiver first (later output is
    // dropped without holding anyone up), then the child handle (its standard
    // input closes; the process runs on).
    auto [receiver, child] = std::move(started).value();
    receiver.close();
    { process::Child released = std::move(child); }

    auto main_window = app.get_webview_window("main");
    if (!main_window) {
        shell::fail("main window missing");
    }
    auto thread = process::spawn_thread(process::default_stack_size,
                                        [window = *main_window] { hand_over(window); });
    if (!thread) {
        shell::fail("failed to spawn thread: " + thread.error().message);
    }
    return ok();
}

} // namespace

shell::AppDefinition generate_definition(const std::function<shell::AppDefinition()>& build) {
    std::optional<shell::AppDefinition> definition;
    auto ran = process::run_thread(definition_stack_size, [&] {
        shell::set_thread_name("generate-definition");
        // Whatever escapes the build ends the process here, with the same
        // report as every other failure, rather than through the runtime's
        // terminate handler.
        try {
            definition.emplace(build());
        } catch (const std::exception& e) {
            shell::fail(std::string("failed to build the application definition: ") + e.what());
        } catch (...) {
            shell::fail("failed to build the application definition: unknown exception");
        }
    });
    if (!ran) {
        shell::fail("unable to create thread with 8MiB stack: " + ran.error().message);
    }
    return std::move(*definition);
}

void run() {
#if defined(__GLIBC__)
    // One malloc arena for the whole UI process. By default each thread that
    // allocates gets an arena of its own (the definition's thread, the
    // server's output readers), whose pages stay for the life of the process
    // and cost more memory than the one window's work needs; none of these
    // threads allocates often enough to wait on another.
    mallopt(M_ARENA_MAX, 1);
#endif
    shell::set_thread_name("main");
    shell::Builder builder;
    builder.plugin(process::init());
    builder.setup(start_server);
    shell::AppDefinition definition =
        generate_definition([] { return build_definition(generated::assets()); });
    Error error = builder.run(std::move(definition), shell::make_platform_backend());
    const char* stage = error.kind == Error::Kind::setup
                            ? "error while setting up the application: "
                            : "error while running the application: ";
    shell::fail(stage + error.message);
}

} // namespace wf::launcher
