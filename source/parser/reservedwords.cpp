// The rows of the vocabulary table and the id-to-text lookup of messages.
#include "parser/reservedwords.h"

namespace qel
{

const Reserved_Word_Struct Reserved_Words[kReservedWordRows] = {
#define QEL_TOKEN_ROW(name, id, text) {id, text},
    QEL_RESERVED_WORD_TABLE(QEL_TOKEN_ROW, QEL_TOKEN_ROW)
#undef QEL_TOKEN_ROW
};

const char* Reserved_Word_Text(std::int32_t id)
{
    for (const Reserved_Word_Struct& row : Reserved_Words)
        if (row.Token_Number == id)
            return row.Token_Name;
    return "";
}

} // namespace qel
