// The toolkit's library and the headers the program is compiled with agree on
// 32-bit characters. A library built with 16-bit ones (Debian's libimgui.a)
// queues a character beyond the BMP as U+FFFD, in slots half the size.
#include <imgui.h>

#include <gtest/gtest.h>

namespace hr::shell {
namespace {

TEST(ToolkitBuild, QueuesCharactersBeyondTheBasicPlaneWhole) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8("\xF0\x9F\x8F\xA0" "A\xF0\xA0\xAE\xB7");  // 🏠 A 𠮷
    io.AddInputCharacter(0x1F600);                                     // 😀
    io.AddInputCharacterUTF16(0xD83D);                                 // 😀 again, as Windows sends it
    io.AddInputCharacterUTF16(0xDE00);
    const unsigned expected[] = {0x1F3E0, 'A', 0x20BB7, 0x1F600, 0x1F600};
    ASSERT_EQ(io.InputQueueCharacters.Size, int(std::size(expected)));
    for (int i = 0; i < io.InputQueueCharacters.Size; ++i)
        EXPECT_EQ(unsigned(io.InputQueueCharacters[i]), expected[i]) << i;
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace hr::shell
