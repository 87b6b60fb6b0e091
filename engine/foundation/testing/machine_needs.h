#pragma once
// A case that cannot run here, or leaves some of its rows out, says which need of
// its this machine lacks: the case record then holds "skip Suite.Case lacks
// <need>: <why>" or "partly Suite.Case lacks <need>: <why>", and the test
// command's skip check (scripts/check_skips.sh) probes the machine for that need
// and fails unless it is indeed missing. A skip that names no need fails there,
// so a machine whose GL broke cannot pass by skipping every GL test.
//
// Where several needs are named, any one of them would have let the case run:
// the check then wants every one of them missing.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace engine::testing {

// The names are those the skip check knows, and probes for.
enum class Need {
    Root,                // "root": uid 0, to make files and links of another user
    UserNamespaces,      // "user-namespaces": a user namespace of one's own (unshare -r)
    MountNamespace,      // "mount-namespace": mounting in a mount namespace of one's own
    Display,             // "display": a virtual X display through xvfb-run
    Network,             // "network": an interface up besides loopback
    SoftwareRasteriser,  // "software-rasteriser": GL contexts that raster in software
    SecondGroup,         // "second-group": a group of the user's besides their own
};

const char* needName(Need need);

// Called by the running case, once for each kind of row it leaves out.
void leaveRowsOut(std::initializer_list<Need> lacking, const std::string& why);

// Notes the needs of the skip it begins, whose message it gives (empty). Use ENGINE_SKIP_LACKING.
const char* noteSkipLacking(std::initializer_list<Need> lacking);

}  // namespace engine::testing

// GTEST_SKIP() for lack of any of the needs given, which the record names:
//   if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
// A plain return statement, as GTEST_SKIP() is, so that it sits under an `if` and
// before an `else` as GTEST_SKIP() does.
#define ENGINE_SKIP_LACKING(...) GTEST_SKIP_(::engine::testing::noteSkipLacking({__VA_ARGS__}))
