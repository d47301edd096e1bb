// Subsurface light transport: the formulas of the dipole diffusion model
// (the diffuse Fresnel term, Fresnel transmittance, refraction of a
// direction, the dipole's reflectance between two surface points) and the
// shared per-index tables that turn a finish's diffuse reflectance into the
// reduced albedo of the material below the surface.
//
// A table belongs to one index of refraction. The scene construction asks
// the process-wide pool for the table of every object's interior when the
// scene turns subsurface scattering on; interiors that share an index share
// one table. Tables are immutable once built and are read without locks
// while rendering. The shading that uses all this is Trace's
// AddSubsurfaceLight (subsurface.cpp).
#ifndef QEL_CORE_RENDER_SUBSURFACE_H
#define QEL_CORE_RENDER_SUBSURFACE_H

#include <array>
#include <memory>

#include "base/colour.h"
#include "core/math/vector.h"

namespace qel
{

/// The average Fresnel reflectance over the hemisphere for the ratio of
/// indices x, the boundary term of the dipole.
double Diffuse_Fresnel_Term(double x);

/// 1 - the Fresnel reflectance at the angle of incidence (radians) for the
/// ratio of indices n; 0 on total internal reflection.
double FresnelTransmittance(double angle, double n);

/// Refracts the direction I at a surface of normal N (either side) for the
/// ratio n = index on the incoming side / index on the far side; false on
/// total internal reflection.
bool RefractDirection(const Vector3d& I, const Vector3d& N, double n, Vector3d& out);

/// The total diffuse reflectance of a semi-infinite medium of reduced albedo
/// `albedo` under the boundary factor A = (1 + Fdr) / (1 - Fdr).
double TotalDiffuseReflectance(double albedo, double A);

/// The dipole's reflectance carrying light that enters at `samplePoint`
/// (normal `sampleNormal`, arriving from `incident`) to `hitPoint` (normal
/// `hitNormal`), where it leaves along `exitDirection`; sigma_s and sigma_a
/// per millimetre, distances scaled by mmPerUnit. 0 for a channel whose
/// coefficients are not finite (no albedo or no mean free path).
double DipoleReflectance(const Vector3d& hitPoint, const Vector3d& hitNormal, const Vector3d& exitDirection,
                         const Vector3d& samplePoint, const Vector3d& sampleNormal, const Vector3d& incident,
                         double sigmaS, double sigmaA, double eta, double mmPerUnit);

/// The reduced albedo for each total diffuse reflectance k / 100, k = 0..100,
/// of one index of refraction.
class SubsurfaceInterior
{
public:
    static constexpr int kTableSize = 101;

    /// Solves the table for the index (false position on the total diffuse
    /// reflectance, 99 values).
    explicit SubsurfaceInterior(float ior);

    float IOR() const { return mIor; }

    /// The table entry k (0..100).
    float Entry(int k) const { return mTable[k]; }

    /// Per channel the reduced albedo of a material whose diffuse
    /// reflectance is v, interpolated between the table's entries; values
    /// outside [0, 1] are taken at the nearest end.
    std::array<double, 3> ReducedAlbedo(const qel_base::RGBColour& v) const;

private:
    float mIor;
    float mTable[kTableSize];
};

typedef std::shared_ptr<SubsurfaceInterior> SubsurfaceInteriorPtr;

/// The shared table of the index of refraction from the process-wide pool:
/// built on the first request, then handed to every later request while
/// anything still holds it (0 and -0 are one index). Thread-safe.
SubsurfaceInteriorPtr AcquireSubsurfaceInterior(float ior);

} // namespace qel

#endif
