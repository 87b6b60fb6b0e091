// A test build of kirvolt: the shell with one add-on of the test's own, registered
// before the launch, that prints each call it hears (so that a test reads their
// order from the output) and answers YES to an address.

#include <cstdio>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/game_application_controller.h"

namespace {

class ProbeAddon : public fw::ApplicationControllerAddon {
public:
    explicit ProbeAddon(const fw::BaseApplicationController& controller) : m_controller(controller) {}
    bool implementsDidFinishLaunching() const override { return true; }
    void applicationDidFinishLaunching() override { std::printf("probe: launch\n"); }
    bool handleOpenURL(const std::string& url) override {
        std::printf("probe: open-url '%s' after the launch: %s\n", url.c_str(),
                    m_controller.isLaunched() ? "YES" : "NO");
        return true;
    }

private:
    const fw::BaseApplicationController& m_controller;
};

}  // namespace

int main(int argc, char** argv) {
    return app::runApplication(argc, argv, [](app::GameApplicationController& controller) {
        controller.registerAddon(std::make_shared<ProbeAddon>(controller));
    });
}
