// The script classes "lstring", "URI" and "DeviceInfo", one script per behaviour,
// with the binding layer's error texts as scripts see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/uri.h"
#include "engine/localization/tests/localization_fixture.h"
#include "engine/lua/binding.h"

namespace engine::localization {
namespace {

using ::testing::HasSubstr;

// How libstdc++ with its C++11 ABI spells std::string. The binding names parameter types in full,
// so the expected messages below match only where the compiler prints this spelling.
const char kStdString[] = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";

class LuaLocalization : public testing::LuaLocalizationFixture {};

TEST_F(LuaLocalization, MissingKeyFlattensToNothingAndIsNotInvalid) {
    run(R"(
        missing = lstring("no_such_key")
        assert(missing.is_invalid == false)
        empty = lstring()
        assert(not empty.is_invalid)
    )");
    EXPECT_EQ(flatGlobal("missing"), "");
    EXPECT_EQ(flatGlobal("empty"), "");
}

TEST_F(LuaLocalization, KeyOfTheDatabaseAndChainedArguments) {
    testing::mountStrings(Dedaro::English, Dedaro::UnitedStates);
    // A full collection runs finalizers first and frees the memory in a later cycle, hence two in
    // a row. rawequal bypasses any __eq metamethod, so it proves that arg hands back the same
    // userdata, even for index 3, which leaves no trace in the flattened text.
    run(R"(
        greeting = lstring("greeting"):arg(1, "Ann"):arg(2, 12)
        collectgarbage()
        collectgarbage()
        assert(rawequal(greeting, greeting:arg(3, "unused")))
    )");
    // The chain's result is the receiver itself, so it outlives the collections.
    EXPECT_EQ(flatGlobal("greeting"), "Hello, Ann! You have 12 points.");
}

// The Lua type of the argument picks the overload, not what its text looks like: "2.5" stays three
// characters, while the number 2.5 gets the default two decimals. The index is laxer, since "2" as
// a string still addresses %2.
TEST_F(LuaLocalization, ArgTakesAStringAsTextAndANumberAsANumber) {
    run(R"(
        text = lstring.format("%1"):arg(1, "5")
        number = lstring.format("%1"):arg(1, 5)
        numericText = lstring.format("%1"):arg(1, "2.5")
        fraction = lstring.format("%1"):arg(1, 2.5)
        byStringIndex = lstring.format("%2"):arg("2", "two")
    )");
    EXPECT_EQ(flatGlobal("text"), "5");
    EXPECT_EQ(flatGlobal("number"), "5");
    EXPECT_EQ(flatGlobal("numericText"), "2.5");
    EXPECT_EQ(flatGlobal("fraction"), "2.50");
    EXPECT_EQ(flatGlobal("byStringIndex"), "two");
}

// Each option stands alone: a key that is absent or of the wrong type leaves that option at its
// default. wrongTypes sets all three wrongly, even precision = "1", which Lua itself could
// convert, and comes out as plain 2,30.
TEST_F(LuaLocalization, NumberOptionsAreReadKeyByKey) {
    testing::mountStrings(Dedaro::French, Dedaro::France);
    run(R"(
        rounded = lstring.format("%1"):arg(1, 2.6, {precision = 0})
        signed = lstring.format("%1"):arg(1, 2.3, {plus_sign = true, precision = 1})
        scientific = lstring.format("%1"):arg(1, 2.3, {scientific = true})
        wrongTypes = lstring.format("%1"):arg(1, 2.3, {precision = "1", plus_sign = 1, scientific = "yes"})
        large = lstring.format("%1"):arg(1, 1e10)
        tenth = lstring.format("%1"):arg(1, 0.1, {precision = 9})
        notANumber = lstring.format("%1"):arg(1, 0.5, {precision = 0/0})
        huge = lstring.format("%1"):arg(1, 0.5, {precision = 1e12})
    )");
    EXPECT_EQ(flatGlobal("rounded"), "3");
    EXPECT_EQ(flatGlobal("signed"), "+2,3");
    // The French comma belongs to fixed notation; the scientific form keeps the point.
    EXPECT_EQ(flatGlobal("scientific"), "2.30e+00");
    EXPECT_EQ(flatGlobal("wrongTypes"), "2,30");
    // 1e10 is whole but past int32, so it is formatted as a float and gets two decimals. The
    // digits are exact because 1e10 = 9765625 * 2^10, and 9765625 fits a float's 24-bit
    // significand.
    EXPECT_EQ(flatGlobal("large"), "10000000000,00");
    // The float 0.1 (with double numbers the script's 0.1 is narrowed first).
    EXPECT_EQ(flatGlobal("tenth"), "0,100000001");
    // A NaN precision keeps the default; one past int32 saturates, then the cap holds.
    EXPECT_EQ(flatGlobal("notANumber"), "0,50");
    // A run of kMaxPrecision zeros whose first is replaced by 5, so the expectation follows the
    // constant when it changes.
    EXPECT_EQ(flatGlobal("huge"), "0," + std::string(NumberFormatter::kMaxPrecision, '0').replace(0, 1, "5"));
}

// Strings behave as values. Filling the copy leaves the source's %1 open, and an open placeholder
// flattens to nothing, so source gives "x". outer keeps inner as it was at the call, so the later
// change to inner shows in inner alone.
TEST_F(LuaLocalization, CopyConstructionAndNestedStrings) {
    run(R"(
        source = lstring.format("x%1")
        copy = lstring(source):arg(1, "B")
        inner = lstring.format("[%1]"):arg(1, "in")
        outer = lstring.format("%1!"):arg(1, inner)
        inner:arg(1, "changed")
    )");
    EXPECT_EQ(flatGlobal("source"), "x");
    EXPECT_EQ(flatGlobal("copy"), "xB");
    EXPECT_EQ(flatGlobal("outer"), "[in]!");
    EXPECT_EQ(flatGlobal("inner"), "[changed]");
}

// Lua's \233 is a decimal escape for byte 0xE9. Read as code point U+00E9 it flattens to the UTF-8
// pair C3 A9, and byte 255 likewise to C3 BF. Input that is already UTF-8 would therefore have
// each of its bytes encoded again.
TEST_F(LuaLocalization, FormatTakesEachByteAsACodePoint) {
    run(R"(
        latin = lstring.format("\233")
        filled = lstring.format("%1 \255"):arg(1, "x")
    )");
    EXPECT_EQ(flatGlobal("latin"), "\xC3\xA9");
    EXPECT_EQ(flatGlobal("filled"), "x \xC3\xBF");
}

TEST_F(LuaLocalization, ConstStringsAndWrongCallsRaiseTheLayersErrors) {
    lstring constant("%1");
    // The last argument makes the script see a const object, which the first row's message reports
    // as "const lstring".
    setGlobal("constant", &constant, true);
    // Two kinds of message appear. Overloaded calls list the types of all arguments, receiver
    // included; for a constructor the first is the class table, hence "lstring(table, number)".
    // Otherwise the message names one bad argument, counted from the receiver, so the index of arg
    // is argument 2, while the static format counts from 1. The indices -1 and 2^32 do match an
    // overload by type and fail afterwards, as neither fits an unsigned int.
    const struct {
        const char* script;
        std::string message;
    } rows[] = {
        {"constant:arg(1, 'x')", "test:1: no matching overloaded function for 'arg(const lstring, number, string)'"},
        {"lstring.format('%1'):arg(1)", "test:1: no matching overloaded function for 'arg(lstring, number)'"},
        {"lstring.format('%1'):arg(1, {})",
         "test:1: no matching overloaded function for 'arg(lstring, number, table)'"},
        {"lstring.format('%1'):arg(1, 2, 'x')",
         "test:1: no matching overloaded function for 'arg(lstring, number, number, string)'"},
        {"lstring.format('%1'):arg(-1, 'x')", "test:1: bad argument 2 to 'arg' (unsigned int expected, got number)"},
        {"lstring.format('%1'):arg(2^32, 'x')", "test:1: bad argument 2 to 'arg' (unsigned int expected, got number)"},
        {"lstring.format(5)",
         std::string("test:1: bad argument 1 to 'format' (") + kStdString + " expected, got number)"},
        {"lstring.format()",
         std::string("test:1: bad argument 1 to 'format' (") + kStdString + " expected, got no value)"},
        {"lstring(5)", "test:1: no matching overloaded function for 'lstring(table, number)'"},
        {"lstring('a', 'b')", "test:1: no matching overloaded function for 'lstring(table, string, string)'"},
        {"lstring().is_invalid = true", "test:1: attempted to modify non-writable property 'lstring.is_invalid'"},
    };
    for (const auto& row : rows) EXPECT_EQ(errorOf(row.script), row.message) << row.script;
    // Had the refused arg(1, 'x') gone through, this would be "x". Reading a property of the const
    // object still works.
    EXPECT_EQ(testing::flat(constant), "");
    run("assert(constant.is_invalid == false)");
}

TEST_F(LuaLocalization, IsInvalidNamesTheConstPointerType) {
    // Fetches the getter itself, since a script's property access would put the object in as its
    // argument and could not pass a number.
    luaL_getmetatable(L, "lstring");
    lua_getfield(L, -1, "__accessors");
    lua_getfield(L, -1, "is_invalid");
    lua_pushnumber(L, 1);
    // lua_pcall takes the function and its argument off the stack and leaves the message. With no
    // script line making the call, the text has no "test:1:" in front.
    ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1),
                 "bad argument 1 to '<unnamed function>' (engine::localization::lstring const* expected, got number)");
    // The metatable, its __accessors table and the message.
    lua_pop(L, 3);
}

// A cast gives a handle to the same object: it compares equal to its source, does not own it, and
// keeps constness, so casting cannot turn a const string into a writable one.
TEST_F(LuaLocalization, CastFamily) {
    lstring constant("c");
    setGlobal("constant", &constant, true);
    run(R"(
        local s = lstring("x")
        local exact = lstring.exact_cast(s)
        assert(exact == s and not exact:_isConst() and not exact:_isOwned())
        assert(lstring.fast_cast(s) == s)
        local c = lstring.exact_cast(constant)
        assert(c == constant and c:_isConst())
        assert(lstring.fast_cast(constant):_isConst())
        local info = lstring.class_info()
        assert(info ~= nil and info:_isConst())
    )");
}

// Both an argument of an unrelated class and a surplus argument end in the overload error, so a
// script gets an error here and not nil.
TEST_F(LuaLocalization, CastOfANonReflectedObjectFindsNoOverload) {
    EXPECT_EQ(errorOf("lstring.exact_cast(URI('a://b'))"),
              "test:1: no matching overloaded function for 'exact_cast(URI)'");
    EXPECT_EQ(errorOf("lstring.fast_cast(lstring(), 1)"),
              "test:1: no matching overloaded function for 'fast_cast(lstring, number)'");
}

TEST_F(LuaLocalization, RegistrationNeedsTheRootClass) {
    // A fresh state without "class_base": the class is refused, nothing leaks into
    // the globals.
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    // The class records are per type, not per Lua state, so the ones the fixture registered are
    // still filled here. Both are set aside and emptied to make the new state look as if nothing
    // had been registered yet.
    qvlb::ClassRecord saved = qvlb::classRecord<lstring>;
    qvlb::classRecord<lstring> = qvlb::ClassRecord{};
    qvlb::ClassRecord savedBase = qvlb::classRecord<class_base>;
    qvlb::classRecord<class_base> = qvlb::ClassRecord{};
    registerLocalizationLuaBindings(other);
    lua_getglobal(other, "lstring");
    EXPECT_TRUE(lua_isnil(other, -1));
    // "format" is a static function of lstring; a registration that went on after the refusal
    // could leave it behind as a global.
    lua_getglobal(other, "format");
    EXPECT_TRUE(lua_isnil(other, -1));
    lua_close(other);
    // Put back after the state is closed, because other code in the process uses the same records.
    // The checks above are EXPECTs, which carry on after a failure, so this restore is reached
    // either way.
    qvlb::classRecord<lstring> = saved;
    qvlb::classRecord<class_base> = savedBase;
}

// What a string holds is bounded at the call that grows it, however it grows: a
// string holding the last one twice doubles at each level, a string given to itself
// too, and a long text only needs a few doublings. The call past a bound raises and
// names it, and the string stays as it was; what stands at a bound is taken.
class DeepNestingOfLstrings : public testing::LuaLocalizationFixture {
protected:
    // The base comes first, as it provides the state that run needs to define nest.
    void SetUp() override {
        LuaLocalizationFixture::SetUp();
        run(R"lua(
            -- Runs `grow` up to n times under pcall: how many calls went through, and
            -- the error that stopped them ("" when none did).
            function nest(n, grow)
                local made = 0
                local ok, err = pcall(function()
                    for i = 1, n do grow(i); made = i end
                end)
                return made, (not ok) and err or ""
            end
        )lua");
    }
    // Gives -1 for a global that is not a number. No row expects that count, so a build script
    // that fails to set made cannot pass.
    double number(const char* global) {
        lua_getglobal(L, global);
        const double n = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1;
        lua_pop(L, 1);
        return n;
    }
    // Copies the text before popping: once off the stack, Lua's string may be collected and the
    // pointer from lua_tostring left dangling. A nil global gives "".
    std::string text(const char* global) {
        lua_getglobal(L, global);
        std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
};

TEST_F(DeepNestingOfLstrings, GrowthStopsAtTheBoundsWithTheirNames) {
    constexpr const char* kParts = "lstrings hold at most 65536 parts";
    constexpr const char* kCharacters = "lstrings format to at most 1048576 characters";
    struct Row {
        const char* growth;
        // Sets x, the string that grows, and runs nest over its growth.
        const char* build;
        // Calls to grow that completed. The next one raised, unless the row expects no error.
        int made;
        // The error's reason, after "bad argument N to 'f' ("; empty when none.
        const char* error;
        // The length x flattens to afterwards.
        size_t length;
    };
    // Lengths follow from the growth. Twice in brackets is L -> 2L + 3: from 1 this gives 4 * 2^13
    // - 3 = 32765, from 1000 it gives 1003 * 2^10 - 3 = 1027069. Given to itself, one slot takes
    // the whole string while the other holds the previous whole, so lengths add up as 4, 6, 10, 16
    // and reach 21892 at call 18. The text, number and long format rows land on exactly 2^20 first
    // and go over at the second call. An ordinary line has 90 + 2 + 5 + 7 = 104 characters.
    const Row rows[] = {
        // 8 * 2^k - 7 parts at level k: the 14th level's second copy is one too many.
        {"the last string twice",
         "x = lstring.format('e'); made, err = nest(16, function() local y = lstring.format('(%1,%2)'); "
         "y:arg(1, x); y:arg(2, x); x = y end)",
         13, kParts, 32765},
        {"given to itself",
         "x = lstring.format('%1%2'):arg(1, 'ab'):arg(2, 'cd'); made, err = nest(40, function(i) "
         "x:arg(i % 2 + 1, x) end)",
         18, kParts, 21892},
        {"a long text twice",
         "x = lstring.format(string.rep('x', 1000)); made, err = nest(16, function() local y = "
         "lstring.format('(%1,%2)'); y:arg(1, x); y:arg(2, x); x = y end)",
         10, kCharacters, 1027069},
        {"a text argument",
         "x = lstring.format('ab%1'); made, err = nest(2, function(i) x:arg(1, string.rep('y', 2^20 - 3 + i)) end)", 1,
         kCharacters, 1 << 20},
        {"a number argument",
         "x = lstring.format(string.rep('z', 2^20 - 3) .. '%1'); made, err = nest(2, function(i) "
         "x:arg(1, i == 1 and 123 or 123456) end)",
         1, kCharacters, 1 << 20},
        {"a format",
         "made, err = nest(2, function(i) x = lstring.format('x' .. string.rep('%1', 32768) .. ('y'):rep(i - 1)) end)",
         1, kParts, 1},
        {"a long format", "made, err = nest(2, function(i) x = lstring.format(string.rep('x', 2^20 - 1 + i)) end)", 1,
         kCharacters, 1 << 20},
        // A text of a few hundred arguments, each a sentence of its own.
        {"an ordinary text",
         "local line = lstring.format('%1: %2 points'):arg(1, string.rep('n', 90)):arg(2, '12345'); "
         "local t = {}; for i = 1, 300 do t[i] = '%' .. i end; x = lstring.format(table.concat(t, '\\n')); "
         "made, err = nest(300, function(i) x:arg(i, line) end)",
         300, "", 300 * 104 + 299},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.growth);
        // Clears the globals so that a row cannot pass on what the previous one left.
        run("x, made, err = nil, nil, nil");
        run(row.build);
        EXPECT_EQ(number("made"), row.made);
        const std::string error = text("err");
        // Compares the end only, as the function and argument number in front differ by row.
        if (*row.error)
            EXPECT_THAT(error, ::testing::EndsWith(std::string(" (") + row.error + ")"));
        else
            EXPECT_EQ(error, "");
        std::string flattened = flatGlobal("x");
        EXPECT_EQ(flattened.size(), row.length);
        // Drops this row's string, up to a million characters, before the next row builds its own.
        run("x = nil; collectgarbage()");
    }
}

class LuaUri : public testing::LuaLocalizationFixture {};

// The text splits at the first "://", so a second one stays in the path; without any, both halves
// are empty and getURI gives just the separator. A URI is valid when both halves are non-empty.
// The extension is worked out from the current path and pays no regard to slashes: "a.b/c" gives
// "b/c", and a path ending in a dot gives "".
TEST_F(LuaUri, Rows) {
    run(R"(
        local u = URI("texture://ui/a.png")
        assert(u.scheme == "texture" and u.path == "ui/a.png")
        assert(u:getExtension() == "png" and u:isValid() and u:getURI() == "texture://ui/a.png")

        local bare = URI("no separator")
        assert(bare.scheme == "" and bare.path == "" and not bare:isValid() and bare:getURI() == "://")

        local twice = URI("a://b://c")
        assert(twice.scheme == "a" and twice.path == "b://c")

        local parts = URI("s", "a.b/c")
        assert(parts:getExtension() == "b/c")
        parts.path = "noext"
        assert(parts:getExtension() == "")
        parts.path = "end."
        assert(parts:getExtension() == "")
        parts.scheme = "lua"
        assert(parts:getURI() == "lua://end.")

        assert(not URI("texture", ""):isValid())
        assert(not URI("", "p"):isValid())
        local empty = URI()
        assert(empty.scheme == "" and empty.path == "" and not empty:isValid())
    )");
}

TEST_F(LuaUri, WrongCallsRaiseTheLayersErrors) {
    URI constant("engine://fixed.txt");
    // The last argument marks the object const, which the "got const URI" row relies on. It lives
    // on this test's stack.
    qvlb::pushObject(L, &constant, &qvlb::classRecord<URI>, false, true);
    lua_setglobal(L, "constant");
    // A property setter has no name to report, hence '<unnamed function>'. Its argument 1 is the
    // object and 2 the new value: a wrong type fails at 2, a const object at 1.
    const struct {
        const char* script;
        std::string message;
    } rows[] = {
        {"URI(5)", "test:1: no matching overloaded function for 'URI(table, number)'"},
        {"URI('a', 'b', 'c')", "test:1: no matching overloaded function for 'URI(table, string, string, string)'"},
        {"URI('a', 5)", "test:1: no matching overloaded function for 'URI(table, string, number)'"},
        {"URI().path = 5",
         std::string("test:1: bad argument 2 to '<unnamed function>' (") + kStdString + " expected, got number)"},
        {"constant.path = 'x'",
         "test:1: bad argument 1 to '<unnamed function>' (engine::URI* expected, got const URI)"},
    };
    for (const auto& row : rows) EXPECT_EQ(errorOf(row.script), row.message) << row.script;
    run(R"(assert(constant:getURI() == "engine://fixed.txt" and constant:getExtension() == "txt"))");
    EXPECT_EQ(constant.path, "fixed.txt");
}

class LuaDeviceInfo : public testing::LuaLocalizationFixture {
protected:
    // DeviceInfo is one shared instance, so the values are set again before each test. New
    // counters come with them, which makes the first read in every test the same, whatever ran
    // before.
    void SetUp() override {
        testing::LuaLocalizationFixture::SetUp();
        DeviceInfo& info = DeviceInfo::instance();
        info.set("display.scale", 2.0f);
        info.set("test.flag", true);
        info.set("test.off", false);
        info.set("platform.type", "linux");
        info.set("display.size", Vector2<int>{320, 568});
        // Alternates at every read, as a changing network state would. The registry
        // calls a copy of the getter, so the state lives outside it.
        auto flips = std::make_shared<int>(0);
        // The first read makes the counter 1 and returns true, the second makes it 2 and returns
        // false.
        info.setBoolGetter("net.connected", [flips] { return ++*flips % 2 == 1; });
        auto reads = std::make_shared<int>(0);
        info.setIntGetter("test.reads", [reads] { return ++*reads; });
    }
};

// is gives true for a stored boolean true; numbers, strings and missing keys all give false, while
// query returns the value itself or nil. The order of the net.connected and test.reads lines
// matters, since each read moves the counter. They also show that one script call reads the getter
// once: a second hidden read would make the first test.reads 2.
TEST_F(LuaDeviceInfo, Rows) {
    run(R"(
        local d = DeviceInfo.get()
        assert(d == DeviceInfo.get())
        assert(d:is("display.scale") == false and d:query("display.scale") == 2)
        assert(d:query("missing.key") == nil and d:is("missing.key") == false)
        assert(d:is("test.flag") == true and d:is("test.off") == false)
        assert(d:is("platform.type") == false and d:query("platform.type") == "linux")
        local size = d:query("display.size")
        assert(size.x == 320 and size.y == 568)
        assert(d:is("net.connected") == true and d:is("net.connected") == false)
        assert(d:query("net.connected") == true and d:query("net.connected") == false)
        assert(d:query("test.reads") == 1 and d:query("test.reads") == 2)
        assert(not d:_isOwned() and not d:_isConst())
    )");
}

// A number is refused as a key although Lua would convert it to a string. The receiver is argument
// 1, so the key is reported as argument 2.
TEST_F(LuaDeviceInfo, KeyMustBeAString) {
    EXPECT_EQ(errorOf("DeviceInfo.get():query(5)"),
              "test:1: bad argument 2 to 'query' (char const* expected, got number)");
    EXPECT_EQ(errorOf("DeviceInfo.get():is()"), "test:1: bad argument 2 to 'is' (char const* expected, got no value)");
    // Called with a dot, 5 takes the receiver's place, and the error moves to argument 1.
    EXPECT_THAT(errorOf("local d = DeviceInfo.get(); d.query(5, 'x')"),
                HasSubstr("bad argument 1 to 'query' (engine::DeviceInfo const* expected, got number)"));
}

}  // namespace
}  // namespace engine::localization
