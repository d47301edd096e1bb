// The one catalogue of the four-character codes that messages carry: message
// classes, identifiers, the object classes that tell a handler which
// attribute set to expect, and every attribute key, among them the keys of
// the option object that the INI keys and switches fill. Each code has one
// name here and nowhere else; the lists are X-macros so that a table of all
// codes (for checks and dumps) cannot drift from the names.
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
// front end, the back end and the session share it without linking one
// another.
#ifndef QEL_QELMS_MESSAGECATALOGUE_H
#define QEL_QELMS_MESSAGECATALOGUE_H

#include "qelms/qelmsvalue.h"

// Each list names its codes as X(name, "code").

/// Message classes ('MCLA').
#define QEL_MESSAGE_CLASSES(X)                                                               \
    X(BackendControl, "BCtr") /* connect, disconnect, create and close scenes */             \
    X(SceneControl, "SCtr") /* create and close views; start, stop, pause, resume a parse */ \
    X(ViewControl, "VCtr") /* start, stop, pause, resume a render */                         \
    X(FileAccess, "FAcc") /* file look-ups and file notices */                               \
    X(SceneOutput, "SOut") /* results and reports of a scene (carry 'ScId') */               \
    X(ViewOutput, "VOut") /* results and reports of a view (carry 'ViId') */                 \
    X(ViewImage, "VImg") /* pixels of a view */

/// Message identifiers ('MIDE').
#define QEL_MESSAGE_IDENTIFIERS(X)                                                                                     \
    /* Control, front end -> back end. */                                                                              \
    X(Info, "Info")         /* 'BCtr': connect; answered with the start-up information */                              \
    X(Done, "Done")         /* 'BCtr': disconnect; also every successful answer and end */                             \
    X(CreateScene, "CreS")  /* 'BCtr': answer carries 'ScId' */                                                        \
    X(CloseScene, "CloS")   /* 'BCtr': 'ScId' */                                                                       \
    X(CreateView, "CreV")   /* 'SCtr': 'ScId', 'Widt', 'Heig' and options; answer 'ViId' */                            \
    X(CloseView, "CloV")    /* 'SCtr': 'ViId' */                                                                       \
    X(StartParser, "StaP")  /* 'SCtr': 'ScId' and parse options; never answered */                                     \
    X(StopParser, "StpP")   /* 'SCtr': 'ScId' */                                                                       \
    X(PauseParser, "PauP")  /* 'SCtr': 'ScId' */                                                                       \
    X(ResumeParser, "ResP") /* 'SCtr': 'ScId' */                                                                       \
    X(StartRender, "StaR")  /* 'VCtr': 'ViId' and render options; never answered */                                    \
    X(StopRender, "StpR")   /* 'VCtr': 'ViId' */                                                                       \
    X(PauseRender, "PauR")  /* 'VCtr': 'ViId' */                                                                       \
    X(ResumeRender, "ResR") /* 'VCtr': 'ViId' */                                                                       \
    X(ReadFile, "ReaF")     /* 'FAcc': 'RFil'; the back end always refuses it */                                       \
    /* Options handed to the front end's own message handlers. */                                                      \
    X(ParserOptions, "POpt") /* the options handed to the parser message handler when a parse starts */                \
    X(RenderOptions, "ROpt") /* the same for a render; also the class of the session's option object */                \
    /* Results and reports, back end -> front end. */                                                                  \
    X(Failed, "Fail")             /* failure answer or report: 'ErrN', 'ETxt' */                                       \
    X(ParseStatistics, "PSta")    /* 'SOut' */                                                                         \
    X(Progress, "Prog")           /* 'SOut' or 'VOut'; the object class tells the kind */                              \
    X(Warning, "Warn")            /* 'SOut'/'VOut': 'ETxt', 'Warn' level, position */                                  \
    X(PossibleError, "ErrW")      /* 'SOut'/'VOut': 'ETxt', 'Erro', position */                                        \
    X(Error, "ErrF")              /* 'SOut'/'VOut': 'ETxt', 'Erro', position */                                        \
    X(Debug, "Dbug")              /* 'SOut' (the parser's debug text), 'VOut': 'ETxt' */                               \
    X(RenderStatistics, "RSta")   /* 'VOut' */                                                                         \
    X(PixelSet, "PxSe")           /* 'VImg': a block as a list of points */                                            \
    X(PixelBlockSet, "PxBS")      /* 'VImg': a block as a rectangle */                                                 \
    X(PixelRowSet, "RxRS")        /* 'VImg': handled by the front end only */                                          \
    X(RectangleFrameSet, "ReFS")  /* 'VImg': handled by the front end only */                                          \
    X(FilledRectangleSet, "FiRS") /* 'VImg': handled by the front end only */                                          \
    X(CreatedFile, "CreF")        /* 'FAcc': 'CFil', 'ScId' */                                                         \
    X(FindFile, "FinF")           /* 'FAcc': 'RFil' list, 'ScId'; answer 'RFil' */

/// Object classes ('OCLA') of the message objects.
#define QEL_OBJECT_CLASSES(X)                                                   \
    X(ControlData, "CtrD") /* control requests, warnings and errors */          \
    X(ResultData, "ResD") /* answers, failures and 'Done' messages */           \
    X(FileData, "FilD") /* file look-ups and notices */                         \
    X(ParseStatistics, "PSta") /* parse statistics */                           \
    X(ParserProgress, "ParP") /* 'ReaT', 'CTCo' */                              \
    X(BoundingProgress, "BouP") /* 'ReaT', 'CNCo' */                            \
    X(RenderStatistics, "RSta") /* render statistics */                         \
    X(RenderProgress, "RenP") /* 'Pixe', 'PPen', 'PCom' */                      \
    X(PhotonProgress, "PhoP") /* 'CPCo' */                                      \
    X(RadiosityProgress, "RadP") /* accepted by the front end; not sent */      \
    X(PixelData, "PixD") /* pixel messages */                                   \
    X(ElapsedTime, "ETim") /* 'ReaT', 'CPUT', 'TSam' */                         \
    X(IntersectionStatistics, "ISta") /* one row of 'OISt' */

/// Attribute keys of messages and of the option object.
#define QEL_MESSAGE_KEYS(X)                                                                   \
    /* Addressing, failures and file look-ups. */                                             \
    X(SceneId, "ScId") /* int32 */                                                            \
    X(ViewId, "ViId") /* int32 */                                                             \
    X(ErrorNumber, "ErrN") /* int32 error code */                                             \
    X(ErrorText, "ETxt") /* 8-bit string */                                                   \
    X(Width, "Widt") /* int32, 160 when absent */                                             \
    X(Height, "Heig") /* int32, 120 when absent */                                            \
    X(ReadFileName, "RFil") /* 16-bit string, or list of them in 'FinF' */                    \
    X(LocalFileName, "LFil") /* 16-bit string, the front end's answer to 'ReaF' */            \
    X(CreatedFileName, "CFil") /* 16-bit string */                                            \
    /* Gamma of a parsed scene. */                                                            \
    X(LegacyGammaMode, "LGaM") /* int32, the scene data's gamma mode */                       \
    X(WorkingGammaType, "WGaT") /* int32, type id of the working gamma curve */               \
    X(WorkingGamma, "WGam") /* float, its gamma value */                                      \
    /* Progress and elapsed times. */                                                         \
    X(RealTime, "ReaT") /* int64 milliseconds */                                              \
    X(CpuTime, "CPUT") /* int64 milliseconds */                                               \
    X(TimeSamples, "TSam") /* int32 number of timed tasks */                                  \
    X(TokenCount, "CTCo") /* int64 tokens read so far */                                      \
    X(NodeCount, "CNCo") /* int64 BSP nodes so far */                                         \
    X(PhotonCount, "CPCo") /* int32 photons so far */                                         \
    /* Warnings and errors with their position. */                                            \
    X(WarningMessageLevel, "Warn") /* int32 level of a warning */                             \
    X(ErrorFlag, "Erro") /* int32, 0, of a possible or fatal error */                         \
    X(FileName, "File") /* 16-bit string, the file of a position */                           \
    X(Line, "Line") /* int64 */                                                               \
    X(Column, "Colu") /* int64 */                                                             \
    X(FilePosition, "FPos") /* int64 byte offset */                                           \
    /* Pixel messages. The four edges are also the render window options, as floats. */       \
    X(PixelTotal, "Pixe") /* int32 pixels of the render window */                             \
    X(PixelsPending, "PPen") /* int32 */                                                      \
    X(PixelsCompleted, "PCom") /* int32 */                                                    \
    X(PixelBlock, "PBlo") /* float vector, five per pixel */                                  \
    X(PixelId, "PiId") /* int32 block number, only for final pixels */                        \
    X(PixelSize, "PiSi") /* int32 side of the square a pixel stands for */                    \
    X(Left, "Left") /* int32; the option Start_Column */                                      \
    X(Top, "Top ") /* int32; the option Start_Row */                                          \
    X(Right, "Righ") /* int32; the option End_Column */                                       \
    X(Bottom, "Bott") /* int32; the option End_Row */                                         \
    X(PixelPositions, "PPos") /* int32 vector, x and y per point */                           \
    X(PixelColors, "PCol") /* float vector, five per point */                                 \
    /* Start-up information, the answer to the connection. */                                 \
    X(Platform, "Plat") /* 8-bit string, the platform text */                                 \
    X(CoreVersion, "Core") /* 8-bit string, the version line */                               \
    X(Official, "Offi") /* bool, whether the build is an official one */                      \
    X(PrimaryDevelopers, "Prim") /* list of 8-bit strings */                                  \
    X(AssistedBy, "Asst") /* list of 8-bit strings */                                         \
    X(Contributors, "Cont") /* list of 8-bit strings */                                       \
    X(LibraryVersions, "ILVe") /* list of 8-bit strings, one per support library */           \
    /* Options of the option object: the INI keys and switches, named after their INI key. */ \
    X(AllConsole, "ACon") /* bool */                                                          \
    X(AllFile, "AFNa") /* 16-bit string */                                                    \
    X(AntialiasDepth, "AADe") /* int32 */                                                     \
    X(Antialias, "Anti") /* bool */                                                           \
    X(AntialiasThreshold, "AATh") /* float */                                                 \
    X(AntialiasGamma, "AAGa") /* float */                                                     \
    X(AntialiasGammaType, "AAGT") /* int32, type id of the antialias gamma */                 \
    X(AppendFile, "ACFi") /* bool */                                                          \
    X(BitsPerColour, "BPCo") /* int32 (also Bits_Per_Color) */                                \
    X(Bounding, "Boun") /* bool */                                                            \
    X(BoundingMethod, "BdMe") /* int32 */                                                     \
    X(BoundingThreshold, "BdTh") /* int32 */                                                  \
    X(BSPBaseAccessCost, "BspB") /* float */                                                  \
    X(BSPChildAccessCost, "BspC") /* float */                                                 \
    X(BSPISectCost, "BspI") /* float */                                                       \
    X(BSPMaxDepth, "BspD") /* int32 */                                                        \
    X(BSPMissChance, "BspM") /* float */                                                      \
    X(Clock, "Clck") /* float */                                                              \
    X(ClocklessAnimation, "Ckla") /* bool */                                                  \
    X(Compression, "OFCo") /* int32 */                                                        \
    X(ContinueTrace, "ConT") /* bool */                                                       \
    X(CreateContinueTraceLog, "BacT") /* bool */                                              \
    X(CreateIni, "CIni") /* 16-bit string */                                                  \
    X(CyclicAnimation, "CylA") /* bool */                                                     \
    X(DebugConsole, "DCon") /* bool */                                                        \
    X(DebugFile, "DFNa") /* 16-bit string */                                                  \
    X(Declare, "Decl") /* list of declarations */                                             \
    X(Display, "Disp") /* bool */                                                             \
    X(DisplayGamma, "DGam") /* float */                                                       \
    X(DisplayGammaType, "DGaT") /* int32, type id of the display gamma */                     \
    X(Dither, "Dith") /* bool */                                                              \
    X(DitherMethod, "DitM") /* int32 */                                                       \
    X(DrawVistas, "DrVi") /* bool */                                                          \
    X(FatalConsole, "FCon") /* bool */                                                        \
    X(FatalErrorCommand, "FErC") /* shell-out object (also Fatal_Error_Return) */             \
    X(FatalFile, "FFNa") /* 16-bit string */                                                  \
    X(FieldRender, "FldR") /* bool */                                                         \
    X(FileGamma, "FGam") /* float */                                                          \
    X(FileGammaType, "FGaT") /* int32, type id of the file gamma */                           \
    X(FinalClock, "FClk") /* float */                                                         \
    X(FinalFrame, "FFrm") /* int32 */                                                         \
    X(FrameStep, "FStp") /* int32 */                                                          \
    X(GrayscaleOutput, "GOut") /* bool */                                                     \
    X(HighReproducibility, "HRep") /* bool */                                                 \
    X(InitialClock, "IClk") /* float */                                                       \
    X(InitialFrame, "IFrm") /* int32 */                                                       \
    X(InputFileName, "IFNa") /* 16-bit string */                                              \
    X(IncludeHeader, "IncH") /* 16-bit string */                                              \
    X(IncludeIni, "IncI") /* 16-bit string */                                                 \
    X(JitterAmount, "AAJA") /* float */                                                       \
    X(Jitter, "AAJi") /* bool */                                                              \
    X(LibraryPath, "LibP") /* list of 16-bit strings */                                       \
    X(LightBuffer, "LBuf") /* bool */                                                         \
    X(MaxImageBufferMemory, "MIBM") /* int32 MiB */                                           \
    X(OddField, "OddF") /* bool */                                                            \
    X(OutputAlpha, "OAlp") /* bool */                                                         \
    X(OutputFileName, "OFNa") /* 16-bit string */                                             \
    X(OutputFileType, "OFTy") /* int32, one of the output file type ids */                    \
    X(OutputPath, "OPat") /* 16-bit string, the folder of the output file */                  \
    X(OutputToFile, "OToF") /* bool */                                                        \
    X(Palette, "Palt") /* int32 character code */                                             \
    X(PauseWhenDone, "PWDo") /* bool */                                                       \
    X(PostFrameCommand, "PoFC") /* shell-out object (also Post_Frame_Return) */               \
    X(PostSceneCommand, "PoSc") /* shell-out object (also Post_Scene_Return) */               \
    X(PreviewEndSize, "PEnS") /* int32 */                                                     \
    X(PreviewStartSize, "PStS") /* int32 */                                                   \
    X(PreFrameCommand, "PrFC") /* shell-out object (also Pre_Frame_Return) */                 \
    X(PreSceneCommand, "PrSC") /* shell-out object (also Pre_Scene_Return) */                 \
    X(Quality, "Qual") /* int32 */                                                            \
    X(RadiosityFileName, "RaFN") /* 16-bit string */                                          \
    X(RadiosityFromFile, "RaFF") /* bool */                                                   \
    X(RadiosityToFile, "RaTF") /* bool */                                                     \
    X(RadiosityVainPretrace, "RaVP") /* bool */                                               \
    X(RealTimeRaytracing, "RTRa") /* bool */                                                  \
    X(RemoveBounds, "RmBd") /* bool */                                                        \
    X(RenderBlockSize, "RBSi") /* int32 */                                                    \
    X(RenderBlockStep, "RBSt") /* int32 */                                                    \
    X(RenderConsole, "RCon") /* bool */                                                       \
    X(RenderFile, "RFNa") /* 16-bit string */                                                 \
    X(RenderPattern, "RPat") /* int32 */                                                      \
    X(SamplingMethod, "AASM") /* int32 */                                                     \
    X(SplitUnions, "SplU") /* bool */                                                         \
    X(StatisticConsole, "SCon") /* bool */                                                    \
    X(StatisticFile, "SFNa") /* 16-bit string */                                              \
    X(SubsetEndFrame, "SEnF") /* float */                                                     \
    X(SubsetStartFrame, "SStF") /* float */                                                   \
    X(TestAbortCount, "TsAC") /* int32 */                                                     \
    X(TestAbort, "TstA") /* bool */                                                           \
    X(UserAbortCommand, "UAbC") /* shell-out object (also User_Abort_Return) */               \
    X(Verbose, "Verb") /* bool */                                                             \
    X(Version, "Vers") /* float */                                                            \
    X(VideoMode, "VMod") /* int32 character code */                                           \
    X(VistaBuffer, "VBuf") /* bool */                                                         \
    X(WarningConsole, "WCon") /* bool */                                                      \
    X(WarningFile, "WFNa") /* 16-bit string */                                                \
    X(WarningLevel, "WLev") /* int32, the warning level of the scene */                       \
    X(WorkThreads, "MRTh") /* int32 */                                                        \
    /* Parts of option values and further render options. */                                  \
    X(Identifier, "Iden") /* 8-bit string, the name of one 'Decl' entry */                    \
    X(Value, "Valu") /* float or 8-bit string, the value of one 'Decl' entry */               \
    X(Command, "ComS") /* 8-bit string, the command of a shell-out object */                  \
    X(ReturnAction, "RAct") /* 8-bit string, the return action of a shell-out object */       \
    X(SkipList, "PSLi") /* int32 vector, the blocks a continued render skips */               \
    X(SceneCamera, "SCam") /* object, camera overrides of the render */                       \
    X(CameraLocation, "cloc") /* float vector */                                              \
    X(CameraDirection, "cdir") /* float vector */                                             \
    X(CameraUp, "cup ") /* float vector */                                                    \
    X(CameraRight, "crig") /* float vector */                                                 \
    X(CameraSky, "csky") /* float vector */                                                   \
    X(CameraLookAt, "clat") /* float vector */                                                \
    /* Parse statistics. */                                                                   \
    X(ParseTime, "ParT") /* object 'ETim' */                                                  \
    X(BoundingTime, "BouT") /* object 'ETim' */                                               \
    X(FiniteObjects, "FiOb") /* int32 */                                                      \
    X(InfiniteObjects, "InOb") /* int32 */                                                    \
    X(LightSources, "LiSo") /* int32 */                                                       \
    X(Cameras, "Cama") /* int32 */                                                            \
    X(BSPNodes, "BNod") /* int32 */                                                           \
    X(BSPSplitNodes, "BSNo") /* int32 */                                                      \
    X(BSPObjectNodes, "BONo") /* int32 */                                                     \
    X(BSPEmptyNodes, "BENo") /* int32 */                                                      \
    X(BSPMaxObjects, "BMOb") /* int32 objects in the fullest node */                          \
    X(BSPAverageObjects, "BAOb") /* float */                                                  \
    X(BSPMaxTreeDepth, "BMDe") /* int32 depth reached */                                      \
    X(BSPAverageDepth, "BADe") /* float */                                                    \
    X(BSPAborts, "BAbo") /* int32 */                                                          \
    X(BSPAverageAborts, "BAAb") /* float */                                                   \
    X(BSPAverageAbortObjects, "BAAO") /* float */                                             \
    /* Render statistics; counters are int64 unless noted. */                                 \
    X(IntersectionStatistics, "OISt") /* list of 'ISta' objects */                            \
    X(ObjectName, "ONam") /* 8-bit string, of one 'ISta' row */                               \
    X(ObjectId, "OIde") /* int32, of one 'ISta' row */                                        \
    X(IntersectionTests, "ITst") /* of one 'ISta' row */                                      \
    X(IntersectionSuccesses, "ISuc") /* of one 'ISta' row */                                  \
    X(TraceLevel, "TLev") /* int32, the highest trace level reached */                        \
    X(MaxTraceLevel, "MaxL") /* int32, the scene's maximum trace level */                     \
    X(PixelSamples, "PixS")                                                                   \
    X(Rays, "Rays")                                                                           \
    X(RaysSaved, "RSav")                                                                      \
    X(ShadowRayTests, "ShdT")                                                                 \
    X(ShadowRaysSucceeded, "ShdS")                                                            \
    X(ShadowCacheHits, "ShdC")                                                                \
    X(MediaSamples, "MeSa")                                                                   \
    X(MediaIntervals, "MeIn")                                                                 \
    X(ReflectedRays, "RflR")                                                                  \
    X(InternalReflectedRays, "IReR")                                                          \
    X(RefractedRays, "RfrT")                                                                  \
    X(TransmittedRays, "TraR")                                                                \
    X(IsosurfaceRoots, "IFRo")                                                                \
    X(FunctionVMCalls, "FVMC")                                                                \
    X(FunctionVMInstructions, "FVMI")                                                         \
    X(RootsTested, "PnmT") /* polynomial roots tested */                                      \
    X(RootsEliminated, "REli")                                                                \
    X(CTNo, "CTNo") /* counter 5, reported but not printed */                                 \
    X(CTDN, "CTDN") /* counter 4, reported but not printed */                                 \
    X(CrackleCacheQueries, "CrCT")                                                            \
    X(CrackleCacheHits, "CrCS")                                                               \
    X(RadiosityCalculated, "RGCt")                                                            \
    X(RadiosityDiscarded, "RUCo")                                                             \
    X(RadiosityReused, "RRCt")                                                                \
    X(RadiosityRaysShot, "RYCt")                                                              \
    X(RadiosityDepth0Calculated, "RGCT")                                                      \
    X(RadiosityDepth0Reused, "RRCT")                                                          \
    X(RadiosityDepth0RaysShot, "RYCT")                                                        \
    X(RadiosityFinalCalculated, "RGCF")                                                       \
    X(RadiosityFinalReused, "RRCF")                                                           \
    X(RadiosityFinalRaysShot, "RYCF")                                                         \
    X(RadiosityOctreeNodes, "ROcN")                                                           \
    X(RadiosityBlocksExamined, "ROcL")                                                        \
    X(RadiosityBlocksPassedTest0, "ROc0")                                                     \
    X(RadiosityBlocksPassedTest1, "ROc1")                                                     \
    X(RadiosityBlocksPassedTest2, "ROc2")                                                     \
    X(RadiosityBlocksPassedTest3, "ROc3")                                                     \
    X(RadiosityBlocksPassedTest4, "ROc4")                                                     \
    X(RadiosityBlocksPassedTest5, "ROc5")                                                     \
    X(RadiosityQueriesDepth0, "RQC0")                                                         \
    X(RadiosityQueriesDepth1, "RQC1")                                                         \
    X(RadiosityQueriesDepth2, "RQC2")                                                         \
    X(RadiosityQueriesDepth3, "RQC3")                                                         \
    X(RadiosityQueriesDepth4, "RQC4")                                                         \
    X(RadiositySamplesPass1Depth0, "RS10")                                                    \
    X(RadiositySamplesPass1Depth1, "RS11")                                                    \
    X(RadiositySamplesPass1Depth2, "RS12")                                                    \
    X(RadiositySamplesPass1Depth3, "RS13")                                                    \
    X(RadiositySamplesPass1Depth4, "RS14")                                                    \
    X(RadiositySamplesPass2Depth0, "RS20")                                                    \
    X(RadiositySamplesPass2Depth1, "RS21")                                                    \
    X(RadiositySamplesPass2Depth2, "RS22")                                                    \
    X(RadiositySamplesPass2Depth3, "RS23")                                                    \
    X(RadiositySamplesPass2Depth4, "RS24")                                                    \
    X(RadiositySamplesPass3Depth0, "RS30")                                                    \
    X(RadiositySamplesPass3Depth1, "RS31")                                                    \
    X(RadiositySamplesPass3Depth2, "RS32")                                                    \
    X(RadiositySamplesPass3Depth3, "RS33")                                                    \
    X(RadiositySamplesPass3Depth4, "RS34")                                                    \
    X(RadiositySamplesPass4Depth0, "RS40")                                                    \
    X(RadiositySamplesPass4Depth1, "RS41")                                                    \
    X(RadiositySamplesPass4Depth2, "RS42")                                                    \
    X(RadiositySamplesPass4Depth3, "RS43")                                                    \
    X(RadiositySamplesPass4Depth4, "RS44")                                                    \
    X(RadiositySamplesPass5Depth0, "RS50")                                                    \
    X(RadiositySamplesPass5Depth1, "RS51")                                                    \
    X(RadiositySamplesPass5Depth2, "RS52")                                                    \
    X(RadiositySamplesPass5Depth3, "RS53")                                                    \
    X(RadiositySamplesPass5Depth4, "RS54")                                                    \
    X(RadiositySamplesFinalDepth0, "RSF0")                                                    \
    X(RadiositySamplesFinalDepth1, "RSF1")                                                    \
    X(RadiositySamplesFinalDepth2, "RSF2")                                                    \
    X(RadiositySamplesFinalDepth3, "RSF3")                                                    \
    X(RadiositySamplesFinalDepth4, "RSF4")                                                    \
    X(RadiosityWeightDepth0, "RWt0") /* float */                                              \
    X(RadiosityWeightDepth1, "RWt1") /* float */                                              \
    X(RadiosityWeightDepth2, "RWt2") /* float */                                              \
    X(RadiosityWeightDepth3, "RWt3") /* float */                                              \
    X(RadiosityWeightDepth4, "RWt4") /* float */                                              \
    X(PhotonsShot, "PSho")                                                                    \
    X(SurfacePhotonsStored, "PSto")                                                           \
    X(GlobalPhotonsStored, "GPSt")                                                            \
    X(MediaPhotonsStored, "MPSt")                                                             \
    X(PriorityQueueInsert, "PPQI")                                                            \
    X(PriorityQueueRemove, "PPQR")                                                            \
    X(GatherFunctionCalls, "GPCn")                                                            \
    X(GatherRadiusExpanded, "GECn")                                                           \
    X(PhotonTime, "PhoT") /* object 'ETim' */                                                 \
    X(RadiosityTime, "RadT") /* object 'ETim' */                                              \
    X(TraceTime, "TraT") /* object 'ETim' */                                                  \
    X(SmallestAlloc, "MinA") /* bytes */                                                      \
    X(LargestAlloc, "MaxA") /* bytes */                                                       \
    X(AllocCalls, "CTAl")                                                                     \
    X(FreeCalls, "CTFr")                                                                      \
    X(PeakMemoryUsed, "PMUs") /* bytes */

namespace qel
{

/// One code of a catalogue list with its name.
struct CatalogueEntry
{
    const char* name;
    QELMSType code;
};

#define QEL_CATALOGUE_CONSTANT(name, code) constexpr QELMSType name = QELMSFourCC(code);
#define QEL_CATALOGUE_ENTRY(name, code) {#name, QELMSFourCC(code)},

namespace msgclass
{
QEL_MESSAGE_CLASSES(QEL_CATALOGUE_CONSTANT)
} // namespace msgclass

namespace msgid
{
QEL_MESSAGE_IDENTIFIERS(QEL_CATALOGUE_CONSTANT)
} // namespace msgid

namespace objclass
{
QEL_OBJECT_CLASSES(QEL_CATALOGUE_CONSTANT)
} // namespace objclass

namespace msgkey
{
QEL_MESSAGE_KEYS(QEL_CATALOGUE_CONSTANT)

/// The radiosity counters numbered by depth (and pass), in key order.
constexpr QELMSType RadiosityBlocksPassedTest[] = {
    RadiosityBlocksPassedTest0, RadiosityBlocksPassedTest1, RadiosityBlocksPassedTest2,
    RadiosityBlocksPassedTest3, RadiosityBlocksPassedTest4, RadiosityBlocksPassedTest5,
};
constexpr QELMSType RadiosityQueriesDepth[] = {
    RadiosityQueriesDepth0, RadiosityQueriesDepth1, RadiosityQueriesDepth2,
    RadiosityQueriesDepth3, RadiosityQueriesDepth4,
};
/// Samples of the pre-trace passes 1 to 5 (row 0 is pass 1) at depths 0 to 4.
constexpr QELMSType RadiositySamplesPassDepth[5][5] = {
    {RadiositySamplesPass1Depth0, RadiositySamplesPass1Depth1, RadiositySamplesPass1Depth2,
     RadiositySamplesPass1Depth3, RadiositySamplesPass1Depth4},
    {RadiositySamplesPass2Depth0, RadiositySamplesPass2Depth1, RadiositySamplesPass2Depth2,
     RadiositySamplesPass2Depth3, RadiositySamplesPass2Depth4},
    {RadiositySamplesPass3Depth0, RadiositySamplesPass3Depth1, RadiositySamplesPass3Depth2,
     RadiositySamplesPass3Depth3, RadiositySamplesPass3Depth4},
    {RadiositySamplesPass4Depth0, RadiositySamplesPass4Depth1, RadiositySamplesPass4Depth2,
     RadiositySamplesPass4Depth3, RadiositySamplesPass4Depth4},
    {RadiositySamplesPass5Depth0, RadiositySamplesPass5Depth1, RadiositySamplesPass5Depth2,
     RadiositySamplesPass5Depth3, RadiositySamplesPass5Depth4},
};
constexpr QELMSType RadiositySamplesFinalDepth[] = {
    RadiositySamplesFinalDepth0, RadiositySamplesFinalDepth1, RadiositySamplesFinalDepth2,
    RadiositySamplesFinalDepth3, RadiositySamplesFinalDepth4,
};
constexpr QELMSType RadiosityWeightDepth[] = {
    RadiosityWeightDepth0, RadiosityWeightDepth1, RadiosityWeightDepth2,
    RadiosityWeightDepth3, RadiosityWeightDepth4,
};
} // namespace msgkey

/// Every code of each list with its name, in list order.
inline constexpr CatalogueEntry MessageClassCatalogue[] = {QEL_MESSAGE_CLASSES(QEL_CATALOGUE_ENTRY)};
inline constexpr CatalogueEntry MessageIdentifierCatalogue[] = {QEL_MESSAGE_IDENTIFIERS(QEL_CATALOGUE_ENTRY)};
inline constexpr CatalogueEntry ObjectClassCatalogue[] = {QEL_OBJECT_CLASSES(QEL_CATALOGUE_ENTRY)};
inline constexpr CatalogueEntry MessageKeyCatalogue[] = {QEL_MESSAGE_KEYS(QEL_CATALOGUE_ENTRY)};

#undef QEL_CATALOGUE_CONSTANT
#undef QEL_CATALOGUE_ENTRY

/// The output file types that 'OFTy' holds.
namespace outputtype
{
constexpr int Targa = 1;
constexpr int RunLengthTarga = 2;
constexpr int PNG = 3; ///< the default
constexpr int JPEG = 4;
constexpr int PPM = 5;
constexpr int BMP = 6;
constexpr int OpenEXR = 7;
constexpr int RadianceHDR = 8;
constexpr int System = 9; ///< the platform's own format
} // namespace outputtype

} // namespace qel

#endif
