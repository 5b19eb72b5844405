// Decoding of the clients' ANSI text. The clients are Windows machines whose
// labels are in their ANSI code page, GBK on Chinese systems; GB18030 is the
// superset that decodes every GBK text the same way.
#pragma once

#include <cstddef>
#include <cstdint>

// Platform file. Decodes exactly one GB18030 character of nLen bytes (1, 2
// or 4) into its Unicode code point. False when the bytes are not one valid,
// assigned character.
bool DecodeGB18030Char(const unsigned char* p, size_t nLen, uint32_t* pCodePoint);

// Platform file. False where the system decodes only GBK, GB18030's
// two-byte part (Wine, for one); four-byte characters are then shown as
// bytes.
bool HasFourByteGB18030();
