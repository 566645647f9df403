// paydesk-sandbox: a stand-in for the payment platform, for testing a merchant's paydesk on one
// machine.
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "http/server/server.hpp"
#include "platform/console.hpp"
#include "platform/error_text.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "sandbox/config_check.hpp"
#include "sandbox/explain_command.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/options.hpp"
#include "sandbox/request_checks.hpp"
#include "sandbox/state.hpp"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  platform::ReturnFreedMemoryPromptly();
  const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
  std::vector<std::string_view> args(arguments.begin(), arguments.end());
  if (!args.empty() && args.front() == "explain")
    return sandbox::RunExplain(std::span<const std::string_view>(args).subspan(1));
  auto options = sandbox::ParseOptions(args);
  if (!options) {
    platform::WriteStderr("paydesk-sandbox: " + options.error().message + "\n" +
                          std::string(sandbox::UsageText()));
    return 2;
  }
  if (options->help) {
    platform::ConsoleLine(
        std::string_view(sandbox::UsageText()).substr(0, sandbox::UsageText().size() - 1));
    return 0;
  }

  auto credentials = sandbox::LoadCredentials(options->config_path);
  if (!credentials) {
    platform::WriteStderr("paydesk-sandbox: " + credentials.error().message + "\n");
    return 2;
  }
  if (options->check_config) {
    platform::ConsoleLine(sandbox::ConfigReport(options->config_path, *credentials));
    return 0;
  }

  sandbox::Settings settings;
  settings.appid = credentials->appid;
  settings.appkey = credentials->appkey;
  settings.tamper_signature = options->tamper_signature;
  settings.omit_field = options->omit_field;
  settings.retry = options->retry;
  settings.hosts.extra = options->allowed_hosts;

  sandbox::State state(settings);
  http::Router routes;
  sandbox::RegisterRoutes(routes, state);
  http::Router checked;
  sandbox::RouteChecked(checked, routes, state.settings.hosts);
  http::Server server(checked);
  boost::system::error_code listen_error = server.Listen(options->listen);
  if (listen_error) {
    platform::WriteStderr(
        "paydesk-sandbox: cannot listen on " + options->listen.address().to_string() + ":" +
        std::to_string(options->listen.port()) + ": " + platform::ErrorText(listen_error) + "\n");
    return 1;
  }
  state.settings.hosts.port = server.port();  // before any request is served
  std::string host = options->listen.address().to_string();
  if (options->listen.address().is_v6()) host = "[" + host + "]";
  std::string mode;
  if (settings.tamper_signature) mode += " with tampered notification keys";
  if (!settings.omit_field.empty())
    mode += (mode.empty() ? " without " : ", without ") + settings.omit_field;
  if (settings.retry) mode += mode.empty() ? " with retries" : ", with retries";
  platform::ConsoleLine({"payment sandbox for appid", "\"" + settings.appid + "\"",
                         "listening on http://" + host + ":" + std::to_string(server.port()) +
                             sandbox::kGatewayPath + mode});

  boost::system::error_code run_error = server.Run();
  platform::WriteStderr("paydesk-sandbox: " + platform::ErrorText(run_error) + "\n");
  return 1;
}
