// The parser as the back end's parser task.
#include "parser/parsertaskfactory.h"

#include "parser/parser.h"

namespace qel
{

std::unique_ptr<Task> NewParserTask(const std::shared_ptr<BackendSceneData>& sceneData, bool clockGiven, double clock)
{
    return std::unique_ptr<Task>(new Parser(sceneData, clockGiven, clock));
}

} // namespace qel
