// The real outside world of RackApp, kept apart so tests link without it.
#include "app/rack_app.h"
#include "platform/clock.h"
#include "platform/file_watch.h"
#ifdef HR_HAVE_NTS
#include "ntp/nts_client.h"
#include "ntp/time_service_detail.h"
#endif
#include "platform/files.h"
#include "settings/settings_keeper.h"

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
    // One keeper for the run: it knows what the file held when it last read
    // or wrote it.
    auto keeper = std::make_shared<SettingsKeeper>(real_disk());
    s.load = [keeper] { return keeper->load(); };
    s.look = [keeper](bool unsaved) { return keeper->look(unsaved); };
    s.save = [keeper](const Settings& x) { return keeper->save(x); };
    s.file_status = [keeper] { return keeper->status(); };
    // Saves of other copies on the same file are followed, where they land:
    // the target of a link. An empty HALVORAN_RACK_CONFIG names no file.
    if (const auto path = settings_path(); path && !path->empty()) {
        auto watch = std::make_shared<platform::FileWatch>(platform::resolve_links(*path));
        s.settings_changed = [watch] { return watch->changed(); };
    }
    s.monotonic_ns = [] { return platform::monotonic_ns(); };
    s.system_time_ns = [] { return platform::system_time_ns(); };
    s.start_time_service = [](std::string main, std::string backup) -> std::unique_ptr<TimeLink> {
#ifdef HR_HAVE_NTS
        return std::make_unique<HandleLink>(
            start_time_service(std::move(main), std::move(backup), nts::with_nts(TimeServiceSeams{})));
#else
        return std::make_unique<HandleLink>(start_time_service(std::move(main), std::move(backup)));
#endif
    };
    s.local_zone_name = [] { return hr::local_zone_name(); };
    return s;
}

std::unique_ptr<shell::App> create_rack_app(shell::Host& host) {
    return RackApp::create(host, real_services());
}

}  // namespace hr
