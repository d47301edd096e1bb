// The vocabulary of the messages between the front end and the back end:
// message classes, identifiers, the object classes that tell a handler which
// attribute set to expect, and the attribute keys. Both halves share nothing
// else, so every sender and handler names its codes from here.
//
// Directions: the front end sends the control classes ('BCtr', 'SCtr',
// 'VCtr') to the back-end address and, where it waits, accepts only 'Done'
// as the answer; the back end sends the result classes ('SOut', 'VOut',
// 'VImg', 'FAcc') and is never answered, except for the file look-up 'FinF'.
// A scene-level message is always 'SOut' carrying 'ScId', a view-level one
// always 'VOut' carrying 'ViId'. Matching is by class and identifier only;
// the progress reports of the parser ('ParP'), the bounding task ('BouP'),
// the view data ('RenP') and the photon tasks ('PhoP') all arrive as 'Prog'
// and differ in their object class.
//
// Header only and dependent on nothing but the message values, so that the
// front end can use it without linking the back end.
#ifndef QEL_QELMS_MESSAGECATALOGUE_H
#define QEL_QELMS_MESSAGECATALOGUE_H

#include "qelms/qelmsvalue.h"

namespace qel
{

/// Message classes ('MCLA').
namespace msgclass
{
constexpr QELMSType BackendControl = QELMSFourCC("BCtr"); ///< connect, disconnect, create and close scenes
constexpr QELMSType SceneControl = QELMSFourCC("SCtr"); ///< create and close views; start, stop, pause, resume a parse
constexpr QELMSType ViewControl = QELMSFourCC("VCtr");  ///< start, stop, pause, resume a render
constexpr QELMSType FileAccess = QELMSFourCC("FAcc");   ///< file look-ups and file notices
constexpr QELMSType SceneOutput = QELMSFourCC("SOut");  ///< results and reports of a scene (carry 'ScId')
constexpr QELMSType ViewOutput = QELMSFourCC("VOut");   ///< results and reports of a view (carry 'ViId')
constexpr QELMSType ViewImage = QELMSFourCC("VImg");    ///< pixels of a view
} // namespace msgclass

/// Message identifiers ('MIDE').
namespace msgid
{
// Control, front end -> back end.
constexpr QELMSType Info = QELMSFourCC("Info");         ///< 'BCtr': connect; answered with the start-up information
constexpr QELMSType Done = QELMSFourCC("Done");         ///< 'BCtr': disconnect; also every successful answer and end
constexpr QELMSType CreateScene = QELMSFourCC("CreS");  ///< 'BCtr': answer carries 'ScId'
constexpr QELMSType CloseScene = QELMSFourCC("CloS");   ///< 'BCtr': 'ScId'
constexpr QELMSType CreateView = QELMSFourCC("CreV");   ///< 'SCtr': 'ScId', 'Widt', 'Heig' and options; answer 'ViId'
constexpr QELMSType CloseView = QELMSFourCC("CloV");    ///< 'SCtr': 'ViId'
constexpr QELMSType StartParser = QELMSFourCC("StaP");  ///< 'SCtr': 'ScId' and parse options; never answered
constexpr QELMSType StopParser = QELMSFourCC("StpP");   ///< 'SCtr': 'ScId'
constexpr QELMSType PauseParser = QELMSFourCC("PauP");  ///< 'SCtr': 'ScId'
constexpr QELMSType ResumeParser = QELMSFourCC("ResP"); ///< 'SCtr': 'ScId'
constexpr QELMSType StartRender = QELMSFourCC("StaR");  ///< 'VCtr': 'ViId' and render options; never answered
constexpr QELMSType StopRender = QELMSFourCC("StpR");   ///< 'VCtr': 'ViId'
constexpr QELMSType PauseRender = QELMSFourCC("PauR");  ///< 'VCtr': 'ViId'
constexpr QELMSType ResumeRender = QELMSFourCC("ResR"); ///< 'VCtr': 'ViId'
constexpr QELMSType ReadFile = QELMSFourCC("ReaF");     ///< 'FAcc': 'RFil'; the back end always refuses it

// Results and reports, back end -> front end.
constexpr QELMSType Failed = QELMSFourCC("Fail");             ///< failure answer or report: 'ErrN', 'ETxt'
constexpr QELMSType ParseStatistics = QELMSFourCC("PSta");    ///< 'SOut'
constexpr QELMSType Progress = QELMSFourCC("Prog");           ///< 'SOut' or 'VOut'; the object class tells the kind
constexpr QELMSType Warning = QELMSFourCC("Warn");            ///< 'SOut'/'VOut': 'ETxt', 'Warn' level, position
constexpr QELMSType PossibleError = QELMSFourCC("ErrW");      ///< 'SOut'/'VOut': 'ETxt', 'Erro', position
constexpr QELMSType Error = QELMSFourCC("ErrF");              ///< 'SOut'/'VOut': 'ETxt', 'Erro', position
constexpr QELMSType Debug = QELMSFourCC("Dbug");              ///< 'SOut' (the parser's debug text), 'VOut': 'ETxt'
constexpr QELMSType RenderStatistics = QELMSFourCC("RSta");   ///< 'VOut'
constexpr QELMSType PixelSet = QELMSFourCC("PxSe");           ///< 'VImg': a block as a list of points
constexpr QELMSType PixelBlockSet = QELMSFourCC("PxBS");      ///< 'VImg': a block as a rectangle
constexpr QELMSType PixelRowSet = QELMSFourCC("RxRS");        ///< 'VImg': handled by the front end only
constexpr QELMSType RectangleFrameSet = QELMSFourCC("ReFS");  ///< 'VImg': handled by the front end only
constexpr QELMSType FilledRectangleSet = QELMSFourCC("FiRS"); ///< 'VImg': handled by the front end only
constexpr QELMSType CreatedFile = QELMSFourCC("CreF");        ///< 'FAcc': 'CFil', 'ScId'
constexpr QELMSType FindFile = QELMSFourCC("FinF");           ///< 'FAcc': 'RFil' list, 'ScId'; answer 'RFil'
} // namespace msgid

/// Object classes ('OCLA') of the message objects.
namespace objclass
{
constexpr QELMSType ControlData = QELMSFourCC("CtrD");            ///< control requests, warnings and errors
constexpr QELMSType ResultData = QELMSFourCC("ResD");             ///< answers, failures and 'Done' messages
constexpr QELMSType FileData = QELMSFourCC("FilD");               ///< file look-ups and notices
constexpr QELMSType ParseStatistics = QELMSFourCC("PSta");        ///< parse statistics
constexpr QELMSType ParserProgress = QELMSFourCC("ParP");         ///< 'ReaT', 'CTCo'
constexpr QELMSType BoundingProgress = QELMSFourCC("BouP");       ///< 'ReaT', 'CNCo'
constexpr QELMSType RenderStatistics = QELMSFourCC("RSta");       ///< render statistics
constexpr QELMSType RenderProgress = QELMSFourCC("RenP");         ///< 'Pixe', 'PPen', 'PCom'
constexpr QELMSType PhotonProgress = QELMSFourCC("PhoP");         ///< 'CPCo'
constexpr QELMSType RadiosityProgress = QELMSFourCC("RadP");      ///< accepted by the front end; not sent
constexpr QELMSType PixelData = QELMSFourCC("PixD");              ///< pixel messages
constexpr QELMSType ElapsedTime = QELMSFourCC("ETim");            ///< 'ReaT', 'CPUT', 'TSam'
constexpr QELMSType IntersectionStatistics = QELMSFourCC("ISta"); ///< one row of 'OISt'
} // namespace objclass

/// Attribute keys.
namespace msgkey
{
constexpr QELMSType SceneId = QELMSFourCC("ScId");          ///< int32
constexpr QELMSType ViewId = QELMSFourCC("ViId");           ///< int32
constexpr QELMSType ErrorNumber = QELMSFourCC("ErrN");      ///< int32 error code
constexpr QELMSType ErrorText = QELMSFourCC("ETxt");        ///< 8-bit string
constexpr QELMSType Width = QELMSFourCC("Widt");            ///< int32, 160 when absent
constexpr QELMSType Height = QELMSFourCC("Heig");           ///< int32, 120 when absent
constexpr QELMSType ReadFileName = QELMSFourCC("RFil");     ///< 16-bit string, or list of them in 'FinF'
constexpr QELMSType LocalFileName = QELMSFourCC("LFil");    ///< 16-bit string, the front end's answer to 'ReaF'
constexpr QELMSType CreatedFileName = QELMSFourCC("CFil");  ///< 16-bit string
constexpr QELMSType LegacyGammaMode = QELMSFourCC("LGaM");  ///< int32, the scene data's gamma mode
constexpr QELMSType WorkingGammaType = QELMSFourCC("WGaT"); ///< int32, type id of the working gamma curve
constexpr QELMSType WorkingGamma = QELMSFourCC("WGam");     ///< float, its gamma value
constexpr QELMSType RealTime = QELMSFourCC("ReaT");         ///< int64 milliseconds
constexpr QELMSType CpuTime = QELMSFourCC("CPUT");          ///< int64 milliseconds
constexpr QELMSType TimeSamples = QELMSFourCC("TSam");      ///< int32 number of timed tasks
constexpr QELMSType TokenCount = QELMSFourCC("CTCo");       ///< int64 tokens read so far
constexpr QELMSType NodeCount = QELMSFourCC("CNCo");        ///< int64 BSP nodes so far
constexpr QELMSType PhotonCount = QELMSFourCC("CPCo");      ///< int32 photons so far
constexpr QELMSType WarningMessageLevel = QELMSFourCC("Warn"); ///< int32 level of a warning
constexpr QELMSType ErrorFlag = QELMSFourCC("Erro");        ///< int32, 0, of a possible or fatal error
constexpr QELMSType FileName = QELMSFourCC("File");         ///< 16-bit string, the file of a position
constexpr QELMSType Line = QELMSFourCC("Line");             ///< int64
constexpr QELMSType Column = QELMSFourCC("Colu");           ///< int64
constexpr QELMSType FilePosition = QELMSFourCC("FPos");     ///< int64 byte offset
constexpr QELMSType PixelTotal = QELMSFourCC("Pixe");       ///< int32 pixels of the render window
constexpr QELMSType PixelsPending = QELMSFourCC("PPen");    ///< int32
constexpr QELMSType PixelsCompleted = QELMSFourCC("PCom");  ///< int32
constexpr QELMSType PixelBlock = QELMSFourCC("PBlo");       ///< float vector, five per pixel
constexpr QELMSType PixelId = QELMSFourCC("PiId");          ///< int32 block number, only for final pixels
constexpr QELMSType PixelSize = QELMSFourCC("PiSi");        ///< int32 side of the square a pixel stands for
constexpr QELMSType Left = QELMSFourCC("Left");             ///< int32
constexpr QELMSType Top = QELMSFourCC("Top ");              ///< int32
constexpr QELMSType Right = QELMSFourCC("Righ");            ///< int32
constexpr QELMSType Bottom = QELMSFourCC("Bott");           ///< int32
constexpr QELMSType PixelPositions = QELMSFourCC("PPos");   ///< int32 vector, x and y per point
constexpr QELMSType PixelColors = QELMSFourCC("PCol");      ///< float vector, five per point
} // namespace msgkey

} // namespace qel

#endif
