// The camera record: the eye point and the vectors that span the image. The
// scene holds the camera of its scene file and every view keeps a copy of its
// own, which the render start may re-aim. A plain value, copied whole.
//
// So far it carries the six vectors that the back end reads and replaces;
// the camera type, angles, focal blur and the rest of the settings join it
// with the camera rays.
#ifndef QEL_CORE_RENDER_CAMERA_H
#define QEL_CORE_RENDER_CAMERA_H

#include "core/math/vector.h"

namespace qel
{

class Camera
{
public:
    Camera()
        : Location(0.0, 0.0, 0.0), Direction(0.0, 0.0, 1.0), Up(0.0, 1.0, 0.0), Right(1.33, 0.0, 0.0),
          Sky(0.0, 1.0, 0.0), LookAt(0.0, 0.0, 1.0)
    {
    }

    Vector3d Location;  ///< eye point
    Vector3d Direction; ///< view direction; its length sets the field of view
    Vector3d Up;        ///< vertical image vector
    Vector3d Right;     ///< horizontal image vector
    Vector3d Sky;       ///< up direction used when aiming at LookAt
    Vector3d LookAt;    ///< the point the camera was aimed at
};

} // namespace qel

#endif
