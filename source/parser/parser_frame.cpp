// The top-level statement loop of a scene frame: statements are read until
// the End of File token.
#include "parser/parser.h"

namespace qel
{

void Parser::Parse_Frame()
{
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == END_OF_FILE_TOKEN)
            return;
        // No statement is known here yet: whatever comes is not an object
        // or a directive.
        Expectation_Error("Expected", "object or directive");
    }
}

} // namespace qel
