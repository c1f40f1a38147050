// The catalogue of the 112 screen messages and the ten system-name labels.
#ifndef QUELM_SCREEN_SCREEN_MESSAGES_H_
#define QUELM_SCREEN_SCREEN_MESSAGES_H_

#include <string>

namespace quelm {

constexpr int kScreenMessageCount = 112;
constexpr int kSystemNameLabelCount = 10;

// The zero-terminated text of screen message `index` (0 to 111), with its
// line controls and tags.
const char* ScreenMessageText(int index);

// Screen message `index` as one line of plain text, for a sentence the
// screens show and a report repeats: tags dropped, its lines joined by a
// blank, no blank at its end. Meant for messages without insert fields.
std::string ScreenMessageSentence(int index);

// System-name label `index` (0 to 9): 0 "* Remote * ", 1 "PRI DOS", ...
const char* SystemNameLabel(int index);

}  // namespace quelm

#endif  // QUELM_SCREEN_SCREEN_MESSAGES_H_
