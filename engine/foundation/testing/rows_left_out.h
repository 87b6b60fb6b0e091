#pragma once
// A case that leaves some of its rows out where this machine cannot make them (a
// file of another user needs root) says so, so that the rows are not dropped without
// a word: the case record then holds "partly Suite.Case: <why>", which the test
// command counts as a skip, failing unless the README names the case as one that
// may skip.

#include <string>

namespace engine::testing {

// Called by the running case, once for each kind of row it leaves out.
void leaveRowsOut(const std::string& why);

}  // namespace engine::testing
