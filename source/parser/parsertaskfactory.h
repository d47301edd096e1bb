// The scene-description parser as the parser task of a scene. The back end
// cannot name the parser (the parser is a library above it), so the program
// that assembles both passes this function to qelvyn_init, which hands it to
// every scene the back end makes.
#ifndef QEL_PARSER_PARSERTASKFACTORY_H
#define QEL_PARSER_PARSERTASKFACTORY_H

#include <memory>

namespace qel
{

class BackendSceneData;
class Task;

/// A qel::Parser of the scene: (scene data, whether a clock value was
/// given, the clock value or 0). Matches qel::ParserTaskFactory.
std::unique_ptr<Task> NewParserTask(const std::shared_ptr<BackendSceneData>& sceneData, bool clockGiven,
                                    double clock);

} // namespace qel

#endif
