// The pager prompt after each listed line.
#include "output/MorePrompt.h"

#include "output/Console.h"
#include "output/FixedTexts.h"
#include "platform/Platform.h"

namespace tavorn {

void AskMore() {
    WriteOut(texts::kMorePrompt);
    FlushOut();
    for (;;) {
        int key = Host().GetKey();
        if (key == Platform::kKeyResumed) {
            // Back from a stop: the shell has written over the line, so the prompt is
            // shown again, as less does.
            WriteOut(texts::kMorePrompt);
            FlushOut();
            continue;
        }
        if (key < 0) {
            // No answer can ever come: end the line and stop, without a summary.
            WriteOut("\n");
            Terminate(1);
        }
        if (key == 'n' || key == 'N') {
            char answer[2] = {static_cast<char>(key), '\n'};
            WriteOut(answer, 2);
            Terminate(0);
        }
        if (key == 'y' || key == 'Y') {
            char answer = static_cast<char>(key);
            WriteOut(&answer, 1);
            return;
        }
    }
}

} // namespace tavorn
