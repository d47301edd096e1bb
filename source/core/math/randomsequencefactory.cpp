// The five process-wide factory caches and the generator-making functions.
// Each cache is a map from its key to a weak pointer to a factory, guarded by
// a mutex of its own that needs no construction work; the map is made by the
// first lookup and kept until the program ends.
#include "core/math/randomsequencefactory.h"

#include <map>
#include <utility>

namespace qel
{

namespace
{

constexpr std::uint64_t kLegacyTableRows = 1600;
constexpr std::uint64_t kUniformDirectionCount = 32767;

/// Key of the uniform-random cache: minimum, then maximum. Ranges are checked
/// before they become keys, so the numeric order is a strict one.
using UniformRangeKey = std::pair<double, double>;

/// Key of the legacy-direction cache: every request finds the same entry.
struct SingleKey
{
    friend bool operator<(const SingleKey&, const SingleKey&) { return false; }
};

template <typename Key, typename T> class FactoryCache
{
public:
    constexpr FactoryCache() = default;
    FactoryCache(const FactoryCache&) = delete;
    FactoryCache& operator=(const FactoryCache&) = delete;

    /// The live factory of the key, or a new one over makeGenerator(key).
    template <typename MakeGenerator> NumberSequenceFactoryPtr<T> Lookup(const Key& key, MakeGenerator makeGenerator)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mMap == nullptr)
            mMap = new std::map<Key, std::weak_ptr<NumberSequenceFactory<T>>>();
        std::weak_ptr<NumberSequenceFactory<T>>& entry = (*mMap)[key];
        NumberSequenceFactoryPtr<T> factory = entry.lock();
        if (!factory)
        {
            factory = std::make_shared<NumberSequenceFactory<T>>(makeGenerator(key));
            entry = factory;
        }
        return factory;
    }

private:
    std::mutex mMutex;
    // Never freed: lookups may come from other static objects until exit.
    std::map<Key, std::weak_ptr<NumberSequenceFactory<T>>>* mMap = nullptr;
};

FactoryCache<UniformRangeKey, double> gUniformRandomCache;
FactoryCache<SingleKey, Vector3d> gLegacyDirectionCache;
FactoryCache<Halton2dParameters, Vector3d> gCosWeightedDirectionCache;
FactoryCache<Halton2dParameters, Vector3d> gUniformDirectionCache;
FactoryCache<Halton2dParameters, Vector2d> gOnDiscCache;

/// Looks up the factory, builds the generator over its values and lets the
/// factory go, so the factory lives only while someone is making a generator.
template <typename T>
std::shared_ptr<PrecomputedNumberGenerator<T>> MakePrecomputed(NumberSequenceFactoryPtr<T> factory, std::uint64_t count)
{
    return std::make_shared<PrecomputedNumberGenerator<T>>(*factory, count);
}

} // namespace

NumberSequenceFactoryPtr<double> RandomSequenceCache::UniformRandomDoubles(double minimum, double maximum)
{
    // Checked before the range becomes a key (a NaN would break the map's order).
    CheckUniformRandomRange("qel::RandomSequenceCache::UniformRandomDoubles", minimum, maximum);
    return gUniformRandomCache.Lookup(UniformRangeKey(minimum, maximum),
                                      [](const UniformRangeKey& key) {
                                          return std::make_shared<UniformRandomNumberGenerator>(key.first, key.second);
                                      });
}

NumberSequenceFactoryPtr<Vector3d> RandomSequenceCache::LegacyDirections()
{
    return gLegacyDirectionCache.Lookup(SingleKey(), [](const SingleKey&)
                                        { return std::make_shared<LegacyCosWeightedDirectionGenerator>(); });
}

NumberSequenceFactoryPtr<Vector3d>
RandomSequenceCache::HaltonCosWeightedDirections(const Halton2dParameters& parameters)
{
    return gCosWeightedDirectionCache.Lookup(parameters, [](const Halton2dParameters& key)
                                             { return std::make_shared<HaltonCosWeightedDirectionGenerator>(key); });
}

NumberSequenceFactoryPtr<Vector3d> RandomSequenceCache::HaltonUniformDirections(const Halton2dParameters& parameters)
{
    return gUniformDirectionCache.Lookup(parameters, [](const Halton2dParameters& key)
                                         { return std::make_shared<HaltonUniformDirectionGenerator>(key); });
}

NumberSequenceFactoryPtr<Vector2d> RandomSequenceCache::HaltonOnDisc(const Halton2dParameters& parameters)
{
    return gOnDiscCache.Lookup(parameters, [](const Halton2dParameters& key)
                               { return std::make_shared<HaltonOnDiscGenerator>(key); });
}

// ---------------------------------------------------------------------------

Hybrid3dGeneratorPtr NewUniformDirectionGenerator()
{
    return MakePrecomputed(RandomSequenceCache::HaltonUniformDirections(Halton2dParameters::UniformDirection(2, 3)),
                           kUniformDirectionCount);
}

HybridDoubleGeneratorPtr NewPrecomputedUniformRandomGenerator(double minimum, double maximum)
{
    auto generator = MakePrecomputed(RandomSequenceCache::UniformRandomDoubles(minimum, maximum),
                                     PrecomputedNumberGenerator<double>::kDoublePeriod);
    generator->NextValue();
    return generator;
}

Hybrid2dGeneratorPtr NewHalton2dGenerator(double umin, double umax, double vmin, double vmax)
{
    return std::make_shared<Halton2dGenerator>(Halton2dParameters{2, 3, umin, umax, vmin, vmax});
}

SequentialDoubleGeneratorPtr NewUniformRandomGenerator(double minimum, double maximum)
{
    auto generator = std::make_shared<UniformRandomNumberGenerator>(minimum, maximum);
    generator->NextValue();
    return generator;
}

Hybrid2dGeneratorPtr NewHaltonOnDiscGenerator(double radius, std::uint64_t count)
{
    const Halton2dParameters parameters = Halton2dParameters::OnDisc(2, 3, radius);
    if (count == 0)
        return std::make_shared<HaltonOnDiscGenerator>(parameters);
    return MakePrecomputed(RandomSequenceCache::HaltonOnDisc(parameters), count);
}

Hybrid3dGeneratorPtr NewCosWeightedDirectionGenerator(std::uint64_t count)
{
    const Halton2dParameters parameters = Halton2dParameters::CosWeightedDirection(2, 3);
    if (count == 0)
        return std::make_shared<HaltonCosWeightedDirectionGenerator>(parameters);
    if (count < kLegacyTableRows)
        return MakePrecomputed(RandomSequenceCache::LegacyDirections(), count);
    return MakePrecomputed(RandomSequenceCache::HaltonCosWeightedDirections(parameters), count);
}

} // namespace qel
