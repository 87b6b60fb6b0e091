#pragma once
// The bridge's transcript (--bridge-log=FILE): one line per query, per game event
// and per call of a script function the game bridge controller held, each
// prefixed with the engine's frame count, so that a run can be read back and two
// runs with the same flags compared byte for byte.
//
//   <frame> query <name> -> <answer>
//   <frame> event <name>[ <key>=<value>]...      parameters sorted by key
//   <frame> call <event>.<parameter>[ <argument>] a held function called (a purchase's or the
//                                                buyout's success: the unit's quoted identifier)
//   <frame> interstitial <tag> state <n>
//   <frame> prices <name>=<price>...             the answer of get_product_prices, by name
//   <frame> game paused|resumed                  a service's sheet or a covering screen covered or
//                                                uncovered the game
//   <frame> user "<player>" store "<file>"       the game's user data switched to a player's store
//   <frame> score "<board>" <posted> best <best> a score posted, and the best one kept after it
//   <frame> currency "<type>" <amount>           rewarded currency an ad gave the game
//
// Values by kind: strings quoted (with \" \\ \n and \xNN escapes, cut at 256
// bytes), numbers "%.9g", booleans true/false, an lstring as L"<its UTF-8 text>",
// a table as its keys sorted ({a,b,1}, at most 32 shown), a function as
// "function"; an answer of none is nil. LoggingBridgeDelegate is the layer
// between the bridge and the shell's delegate that writes the query and event
// lines.

#include <any>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/game_bridge.h"

namespace engine {

class BridgeLog {
public:
    // Reads the frame count for each line.
    using FrameCounter = std::function<uint32_t()>;

    BridgeLog(std::FILE* file, FrameCounter frames);
    ~BridgeLog();
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;

    // Creates or empties `path`, or opens the FIFO (with a reader) or device there,
    // without waiting, reached as engine::findWritePlace allows (never through
    // another user's link in a shared folder); null, with `error` as "<path>: cannot be written (<why>)" in
    // the words of every file flag's check, when it cannot be written.
    static std::unique_ptr<BridgeLog> open(const std::string& path, FrameCounter frames, std::string& error);

    void query(const std::string& name, const std::optional<std::any>& answer);
    void event(const GameEventContext& event);
    // `argument`: the rendered argument, empty for none.
    void call(const std::string& event, const std::string& parameter, const std::string& argument = {});
    void interstitialState(const std::string& tag, int state);
    void gameCovered(bool covered);
    // Purchase names with the price texts the store gave them, in any order.
    void prices(std::vector<std::pair<std::string, std::string>> prices);
    void userSwitched(const std::string& player, const std::string& storeFile);
    void score(const std::string& board, int64_t posted, int64_t best);
    void currency(const std::string& type, int amount);

    // Empty while every line has been written; else "<file>: <why>" of the first
    // line that could not be, after which none is.
    std::string failure() const;

    // The renderings above, for the call lines' arguments.
    static std::string renderValue(const std::any& value);
    static std::string quote(const std::string& text);
    static std::string renderList(const std::vector<std::string>& items);

private:
    void write(const std::string& line);

    std::FILE* m_file;
    FrameCounter m_frames;
    bool m_failed = false;
    // The file's name (open) and the error of the line that failed.
    std::string m_path;
    int m_error = 0;
};

class LoggingBridgeDelegate : public GameBridgeDelegate {
public:
    // Both outlive this layer.
    LoggingBridgeDelegate(std::shared_ptr<GameBridgeDelegate> inner, BridgeLog& log)
        : m_inner(std::move(inner)), m_log(log) {}

    std::optional<std::any> query(const std::string& name) override;
    // The event's line first, then the delegate's handling (and its call lines).
    void onGameEvent(const GameEventContext& event) override;

private:
    std::shared_ptr<GameBridgeDelegate> m_inner;
    BridgeLog& m_log;
};

}  // namespace engine
