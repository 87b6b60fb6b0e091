#pragma once
// Dropping many entries of a list at once. Erasing each from the middle moves every
// entry after it, so dropping k of n costs k times n: a frame that destroys 100,000
// siblings spent seconds closing up their parent's list. Moving each kept entry once
// to where the kept ones end costs n, and keeps their order (a tick or draw order).

#include <cstddef>
#include <utility>

namespace engine {

// Moves the entries of [first, last) that `keep` accepts to the front, in their
// order, each at most once, and answers the end of them; what lies past it is left
// moved from. `keep` sees each entry once, in order, before anything moves past it,
// so it may note the entries it drops; it must not change the list.
template <class Iterator, class Keep>
Iterator keepInOrder(Iterator first, Iterator last, Keep&& keep) {
    Iterator kept = first;
    for (; first != last; ++first) {
        if (!keep(*first)) continue;
        if (kept != first) *kept = std::move(*first);
        ++kept;
    }
    return kept;
}

// The same over a whole list that can shrink (a std::vector); answers how many
// entries were dropped.
template <class List, class Keep>
size_t keepInOrder(List& list, Keep&& keep) {
    const auto end = keepInOrder(list.begin(), list.end(), keep);
    const auto dropped = static_cast<size_t>(list.end() - end);
    list.erase(end, list.end());
    return dropped;
}

}  // namespace engine
