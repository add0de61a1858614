// The real outside world of RackApp, kept apart so tests link without it.
#include "app/rack_app.h"
#include "platform/clock.h"
#include "settings/settings_store.h"

namespace hr {
namespace {

class HandleLink final : public TimeLink {
public:
    explicit HandleLink(NtpHandle h) : handle_(std::move(h)) {}
    NtpState snapshot() const override { return hr::snapshot(handle_); }
    void send(NtpMessage m) override { handle_.send(std::move(m)); }

private:
    NtpHandle handle_;
};

}  // namespace

RackServices real_services() {
    RackServices s;
    s.load = [] { return load_settings(); };
    s.save = [](const Settings& x) { save_settings(x); };
    s.monotonic_ns = [] { return platform::monotonic_ns(); };
    s.system_time_ns = [] { return platform::system_time_ns(); };
    s.start_time_service = [](std::string main, std::string backup) -> std::unique_ptr<TimeLink> {
        return std::make_unique<HandleLink>(start_time_service(std::move(main), std::move(backup)));
    };
    s.local_zone_name = [] { return hr::local_zone_name(); };
    return s;
}

std::unique_ptr<shell::App> create_rack_app(shell::Host& host) {
    return RackApp::create(host, real_services());
}

}  // namespace hr
