// The pager prompt written after each listed line under -v.
#pragma once

namespace tavorn {

// The pager prompt: returns when the user answers y or Y; ends the program on n or N
// (exit code 0) and when no key can come (exit code 1).
void AskMore();

} // namespace tavorn
