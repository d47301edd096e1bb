// Makes the scene-description parser the parser task of every scene that
// the back end parses. The back end cannot name the parser (the parser is a
// library above it), so the program that assembles both installs it once,
// before the back end starts.
#ifndef QEL_PARSER_PARSERTASKFACTORY_H
#define QEL_PARSER_PARSERTASKFACTORY_H

namespace qel
{

/// From now on each scene's parse runs a qel::Parser.
void InstallParserTaskFactory();

} // namespace qel

#endif
