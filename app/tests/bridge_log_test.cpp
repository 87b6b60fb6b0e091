// The bridge log's lines: queries, events with every kind of parameter, the
// controller's calls of held functions, and hostile names and values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/bridge/bridge_log.h"
#include "app/tests/bridge_controller_fixture.h"

namespace bridge_test {
namespace {

class BridgeLogTranscript : public BridgeControllerTest {
protected:
    std::string file() const { return bundle.path() + "bridge.txt"; }
    // Read while the log is still open, so each line must have reached the file by the time its
    // dispatch returns.
    std::string contents() const {
        std::ifstream in(file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The log gets the number through the lambda given to open, so a change here shows in the
    // lines written after it.
    uint32_t frame = 7;
};

TEST_F(BridgeLogTranscript, QueriesEventsAndCallsOneLineEach) {
    std::string error;
    std::unique_ptr<engine::BridgeLog> log = engine::BridgeLog::open(
        file(), [this] { return frame; }, error);
    ASSERT_TRUE(log) << error;
    RigOptions options;
    // With no ad add-on the interstitial's callback is called at once, so its call line directly
    // follows its event.
    options.ads = false;
    Rig& rig = makeRig(options, log.get());
    // Bought before the scripts run, so that restore_purchases has a product to hand to its
    // callback: com.x.small comes back as shields_small.
    rig.store->purchaseProductWithProductId("com.x.small");
    run(R"(
        GameBridge.instance():query('moregames.supported')
        GameBridge.instance():query('leaderboards.name')
        GameBridge.instance():query('nothing.here')
        dispatch('kinds', {s = 'a "quoted"\nline', n = 1.5, big = 123456789012, yes = true, no = false,
                           l = lstring.format('Score %1'):arg(1, 'x'), t = {b = 1, a = 2, [3] = 'x'}, f = print})
    )");
    frame = 9;
    run(R"(
        dispatch('show_gameplay_interstitial', {callback = function() end})
        dispatch('restore_purchases', {callback = function() end})
    )");
    // Parameters come out sorted by name, and a nested table shows its keys alone. The number
    // 123456789012 passes through a float, whose nearest value is 123456790528; nine significant
    // digits of that give 1.23456791e+11.
    EXPECT_EQ(contents(),
              "7 query moregames.supported -> true\n"
              "7 query leaderboards.name -> \"\"\n"
              "7 query nothing.here -> nil\n"
              "7 event kinds big=1.23456791e+11 f=function l=L\"Score x\" n=1.5 no=false s=\"a \\\"quoted\\\"\\nline\" "
              "t={3,a,b} yes=true\n"
              "9 event show_gameplay_interstitial callback=function\n"
              "9 call show_gameplay_interstitial.callback\n"
              "9 event restore_purchases callback=function\n"
              "9 call restore_purchases.callback {\"shields_small\"}\n");
}

TEST_F(BridgeLogTranscript, HostileNamesAndValuesStayOnOneLineAndShort) {
    std::string error;
    std::unique_ptr<engine::BridgeLog> log = engine::BridgeLog::open(
        file(), [this] { return frame; }, error);
    ASSERT_TRUE(log) << error;
    makeRig({}, log.get());
    run(R"(
        local many = {}
        for i = 1, 40 do many['k' .. string.format('%02d', i)] = i end
        dispatch('two words\nline', {['a b'] = string.rep('x', 300), many = many, ['\1'] = '\0', ['k=v'] = 2})
    )");
    const std::string text = contents();
    // The newline in the event's name must be escaped, which leaves only the one that ends the
    // entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("event \"two words\\nline\""), std::string::npos) << text;
    // The first 256 of the 300 bytes are kept, then the full length is given.
    EXPECT_NE(text.find("\"a b\"=\"" + std::string(256, 'x') + "...(300 bytes)\""), std::string::npos) << text;
    // Zero padding makes k01 to k40 sort in number order, so a cut after 32 keys falls behind k32.
    EXPECT_NE(text.find(",k32,...(40 keys)}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"\\x01\"=\"\\x00\""), std::string::npos) << text;
    // A name holding the separator is quoted, so that the entry splits at its first '=' only.
    EXPECT_NE(text.find(" \"k=v\"=2"), std::string::npos) << text;
}

TEST_F(BridgeLogTranscript, AFileThatCannotBeWrittenIsNamed) {
    std::string error;
    // The missing directories are not created: open returns null and puts the path and the reason
    // in error.
    EXPECT_FALSE(engine::BridgeLog::open(
        bundle.path() + "missing/dir/bridge.txt", [] { return 0u; }, error));
    EXPECT_NE(error.find("missing/dir/bridge.txt: cannot be written"), std::string::npos) << error;
}

}  // namespace
}  // namespace bridge_test
