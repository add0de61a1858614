#pragma once
// The system's messages for error codes (FormatMessageW), made into UTF-8
// texts for one line of the program's window, in whatever language the
// system answers.
#include <string>
#include <string_view>

namespace hr::platform::win {

enum class MessageForm {
    sentence,  // as the system wrote it, without the line break it ends in
    reason,    // also without its full stop and starting in lower case, to
               // follow other words ("cannot save: access denied")
};

// A message as FormatMessageW gives it, tidied into the form.
std::string tidy_message(std::wstring_view text, MessageForm form);

// The system's message for the code in the language (0: the user's), tidied;
// empty when the system has none.
std::string system_message(unsigned long code, MessageForm form, unsigned short language = 0);

}  // namespace hr::platform::win
