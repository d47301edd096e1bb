// The 3-D and 2-D vector value types: points, directions, normals, triples of
// angles, surface (u, v) coordinates and 2-D sample points. Everything here
// is inline arithmetic on plain components, since it runs in every
// intersection and shading step; nothing allocates.
#ifndef QEL_CORE_MATH_VECTOR_H
#define QEL_CORE_MATH_VECTOR_H

#include <cmath>

namespace qel
{

/// Asks a vector constructor to leave the components unset, for a holder
/// that always writes them before anything reads them.
struct VectorNoInit
{
};

/// Three components x, y, z (index 0, 1, 2). Default construction gives the
/// zero vector. Products and quotients of two vectors work component by
/// component; `dot` and `cross` are free functions.
template <typename T> class GenericVector3d
{
public:
    typedef T value_type;

    GenericVector3d() : mV{T(0), T(0), T(0)} {}
    /// The components unset.
    explicit GenericVector3d(VectorNoInit) {}
    GenericVector3d(T x, T y, T z) : mV{x, y, z} {}
    /// All three components set to `v`.
    explicit GenericVector3d(T v) : mV{v, v, v} {}

    T& operator[](int i) { return mV[i]; }
    const T& operator[](int i) const { return mV[i]; }

    T& x() { return mV[0]; }
    T& y() { return mV[1]; }
    T& z() { return mV[2]; }
    const T& x() const { return mV[0]; }
    const T& y() const { return mV[1]; }
    const T& z() const { return mV[2]; }

    T lengthSqr() const { return mV[0] * mV[0] + mV[1] * mV[1] + mV[2] * mV[2]; }
    T length() const { return std::sqrt(lengthSqr()); }

    /// Divides the vector by its length unless that is 0 (a zero vector
    /// stays zero) and returns the length.
    T NormalizeAndGetLength()
    {
        const T len = length();
        if (len != T(0))
        {
            mV[0] /= len;
            mV[1] /= len;
            mV[2] /= len;
        }
        return len;
    }

    /// A normalised copy by the rule of NormalizeAndGetLength.
    GenericVector3d Normalized() const
    {
        GenericVector3d result(*this);
        result.NormalizeAndGetLength();
        return result;
    }

    GenericVector3d& operator+=(const GenericVector3d& b)
    {
        mV[0] += b.mV[0];
        mV[1] += b.mV[1];
        mV[2] += b.mV[2];
        return *this;
    }
    GenericVector3d& operator-=(const GenericVector3d& b)
    {
        mV[0] -= b.mV[0];
        mV[1] -= b.mV[1];
        mV[2] -= b.mV[2];
        return *this;
    }
    GenericVector3d& operator*=(const GenericVector3d& b)
    {
        mV[0] *= b.mV[0];
        mV[1] *= b.mV[1];
        mV[2] *= b.mV[2];
        return *this;
    }
    GenericVector3d& operator/=(const GenericVector3d& b)
    {
        mV[0] /= b.mV[0];
        mV[1] /= b.mV[1];
        mV[2] /= b.mV[2];
        return *this;
    }
    GenericVector3d& operator*=(T s)
    {
        mV[0] *= s;
        mV[1] *= s;
        mV[2] *= s;
        return *this;
    }
    GenericVector3d& operator/=(T s)
    {
        mV[0] /= s;
        mV[1] /= s;
        mV[2] /= s;
        return *this;
    }

    friend GenericVector3d operator+(GenericVector3d a, const GenericVector3d& b) { return a += b; }
    friend GenericVector3d operator-(GenericVector3d a, const GenericVector3d& b) { return a -= b; }
    friend GenericVector3d operator*(GenericVector3d a, const GenericVector3d& b) { return a *= b; }
    friend GenericVector3d operator/(GenericVector3d a, const GenericVector3d& b) { return a /= b; }
    friend GenericVector3d operator*(GenericVector3d a, T s) { return a *= s; }
    friend GenericVector3d operator*(T s, GenericVector3d a) { return a *= s; }
    friend GenericVector3d operator/(GenericVector3d a, T s) { return a /= s; }
    friend GenericVector3d operator-(const GenericVector3d& a) { return GenericVector3d(-a.mV[0], -a.mV[1], -a.mV[2]); }

    friend bool operator==(const GenericVector3d& a, const GenericVector3d& b)
    {
        return a.mV[0] == b.mV[0] && a.mV[1] == b.mV[1] && a.mV[2] == b.mV[2];
    }
    friend bool operator!=(const GenericVector3d& a, const GenericVector3d& b) { return !(a == b); }

private:
    T mV[3];
};

/// x·x' + y·y' + z·z'
template <typename T> inline T dot(const GenericVector3d<T>& a, const GenericVector3d<T>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// (y·z' − z·y', z·x' − x·z', x·y' − y·x')
template <typename T> inline GenericVector3d<T> cross(const GenericVector3d<T>& a, const GenericVector3d<T>& b)
{
    return GenericVector3d<T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

/// Two components (index 0, 1): x and y, also read as u and v. Default
/// construction gives the zero vector; products and quotients of two vectors
/// work component by component.
template <typename T> class GenericVector2d
{
public:
    typedef T value_type;

    GenericVector2d() : mV{T(0), T(0)} {}
    /// The components unset.
    explicit GenericVector2d(VectorNoInit) {}
    GenericVector2d(T x, T y) : mV{x, y} {}
    /// Both components set to `v`.
    explicit GenericVector2d(T v) : mV{v, v} {}

    T& operator[](int i) { return mV[i]; }
    const T& operator[](int i) const { return mV[i]; }

    T& x() { return mV[0]; }
    T& y() { return mV[1]; }
    const T& x() const { return mV[0]; }
    const T& y() const { return mV[1]; }
    T& u() { return mV[0]; }
    T& v() { return mV[1]; }
    const T& u() const { return mV[0]; }
    const T& v() const { return mV[1]; }

    T lengthSqr() const { return mV[0] * mV[0] + mV[1] * mV[1]; }
    T length() const { return std::sqrt(lengthSqr()); }

    GenericVector2d& operator+=(const GenericVector2d& b)
    {
        mV[0] += b.mV[0];
        mV[1] += b.mV[1];
        return *this;
    }
    GenericVector2d& operator-=(const GenericVector2d& b)
    {
        mV[0] -= b.mV[0];
        mV[1] -= b.mV[1];
        return *this;
    }
    GenericVector2d& operator*=(const GenericVector2d& b)
    {
        mV[0] *= b.mV[0];
        mV[1] *= b.mV[1];
        return *this;
    }
    GenericVector2d& operator/=(const GenericVector2d& b)
    {
        mV[0] /= b.mV[0];
        mV[1] /= b.mV[1];
        return *this;
    }
    GenericVector2d& operator*=(T s)
    {
        mV[0] *= s;
        mV[1] *= s;
        return *this;
    }
    GenericVector2d& operator/=(T s)
    {
        mV[0] /= s;
        mV[1] /= s;
        return *this;
    }

    friend GenericVector2d operator+(GenericVector2d a, const GenericVector2d& b) { return a += b; }
    friend GenericVector2d operator-(GenericVector2d a, const GenericVector2d& b) { return a -= b; }
    friend GenericVector2d operator*(GenericVector2d a, const GenericVector2d& b) { return a *= b; }
    friend GenericVector2d operator/(GenericVector2d a, const GenericVector2d& b) { return a /= b; }
    friend GenericVector2d operator*(GenericVector2d a, T s) { return a *= s; }
    friend GenericVector2d operator*(T s, GenericVector2d a) { return a *= s; }
    friend GenericVector2d operator/(GenericVector2d a, T s) { return a /= s; }
    friend GenericVector2d operator-(const GenericVector2d& a) { return GenericVector2d(-a.mV[0], -a.mV[1]); }

    friend bool operator==(const GenericVector2d& a, const GenericVector2d& b)
    {
        return a.mV[0] == b.mV[0] && a.mV[1] == b.mV[1];
    }
    friend bool operator!=(const GenericVector2d& a, const GenericVector2d& b) { return !(a == b); }

private:
    T mV[2];
};

/// x·x' + y·y'
template <typename T> inline T dot(const GenericVector2d<T>& a, const GenericVector2d<T>& b)
{
    return a[0] * b[0] + a[1] * b[1];
}

/// The instances the system uses.
typedef GenericVector3d<double> Vector3d;
typedef GenericVector2d<double> Vector2d;

} // namespace qel

#endif
