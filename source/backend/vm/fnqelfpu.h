// The function virtual machine of a scene: the table of the scene's compiled
// user functions with their reference counts, the pool of constants that all
// of their code shares, the per-thread evaluation contexts, and the wrapper
// through which shapes and patterns call one function.
//
// Records never point at a compiled function: they hold a FunctionHandle, a
// small heap block with the function's index, and every handle is one
// reference on the function. The tables are written only while the scene is
// parsed (on the parser's thread); rendering only reads them, so they need
// no locks. Every thread evaluates in an FPUContext of its own.
#ifndef QEL_BACKEND_VM_FNQELFPU_H
#define QEL_BACKEND_VM_FNQELFPU_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/support/customfunction.h"

namespace qel
{

class FunctionVM;
class SceneData;
class TraceThreadData;

/// One instruction word: bits 0 to 11 the operation, bits 12 to 31 the
/// operand (a constant index, frame slot, jump target, function index or
/// table index).
typedef std::uint32_t FunctionInstruction;

/// The index of a function in its VM. Records hold it on the heap
/// (FunctionHandle*), one reference each.
typedef std::uint32_t FunctionHandle;

/// Parameters and local variables a function may have.
constexpr unsigned kMaxFunctionParameters = 56;
constexpr unsigned kMaxFunctionLocals = 56;
/// Largest operand of an instruction word; also the free-list end marker.
constexpr std::uint32_t kMaxFunctionOperand = 0xFFFFF;
/// Entries of a context's return stack: the deepest nesting of calls.
constexpr unsigned kMaxFunctionCallDepth = 1024;

/// Copies and destroys a function's private data.
typedef void* (*FunctionPrivateCopyCallback)(void* data);
typedef void (*FunctionPrivateDestroyCallback)(void* data);

/// One compiled function. The compiler fills one and AddFunction moves it
/// into the table, which then owns everything it holds.
struct CompiledFunction
{
    CompiledFunction() = default;
    CompiledFunction(CompiledFunction&& other) noexcept;
    CompiledFunction& operator=(CompiledFunction&& other) noexcept;
    CompiledFunction(const CompiledFunction&) = delete;
    CompiledFunction& operator=(const CompiledFunction&) = delete;
    /// Releases the private data (ReleasePrivateData).
    ~CompiledFunction();

    /// Destroys the private data through the destroy callback (without one,
    /// with std::free, so data without a callback must come from malloc) and
    /// clears it.
    void ReleasePrivateData();

    std::vector<FunctionInstruction> program;
    /// 0 for a float function; for a vector function the number of values
    /// it returns (3 transform, 5 pigment, the spline's dimension).
    std::uint8_t resultCount = 0;
    std::uint8_t parameterCount = 0;
    /// Locals of sum and prod in scope while compiling; 0 when finished.
    std::uint8_t localCount = 0;
    /// The frame slot and the name of each local in scope.
    std::vector<std::uint32_t> localSlots;
    std::vector<std::string> localNames;
    /// The parameter names in order; an internal function may have fewer
    /// names than parameters.
    std::vector<std::string> parameterNames;
    FunctionSourceInfo sourceInfo;
    /// 1: the body was "internal" with a function number; 2: the declaring
    /// statement's flag (a local declaration).
    std::uint32_t flags = 0;
    FunctionPrivateCopyCallback copyCallback = nullptr;
    FunctionPrivateDestroyCallback destroyCallback = nullptr;
    /// What a vector or pattern function evaluates (a pigment, a transform,
    /// a spline, the pigment holding a pattern); owned.
    void* privateData = nullptr;
    /// The longest chain of nested user-function calls that running this
    /// function makes (0 when it calls none); bounded by
    /// kMaxFunctionCallDepth when compiled.
    std::uint32_t callDepth = 0;
};

/// One thread's evaluation state: the return stack of calls between
/// functions and the array of arguments, frames and temporaries. Contexts
/// are never shared between threads.
class FPUContext : public GenericFunctionContext
{
public:
    struct ReturnEntry
    {
        std::uint32_t pc;
        std::uint32_t function;
    };

    /// Locals preallocated, so that evaluation normally allocates nothing.
    static constexpr std::uint32_t kInitialLocals = 256;

    /// A context of the VM for the thread (may be null: no call counting,
    /// no scene settings).
    FPUContext(FunctionVM* vm, TraceThreadData* thread);
    ~FPUContext() override;

    /// Stores a local; an index at or beyond the capacity first grows the
    /// array to index + 1 or 256 entries, whichever is larger.
    void SetLocal(std::uint32_t index, double value)
    {
        if (index >= Capacity())
            Grow(index);
        locals[index] = value;
    }
    /// A local; 0.0 beyond the capacity.
    double GetLocal(std::uint32_t index) const { return index < Capacity() ? locals[index] : 0.0; }
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(locals.size()); }

    std::unique_ptr<ReturnEntry[]> returnStack; ///< kMaxFunctionCallDepth entries
    std::vector<double> locals;                 ///< its size is the capacity
    FunctionVM* functionvm;                     ///< not owned
    TraceThreadData* threaddata;                ///< not owned; may be null
    /// The scene of the thread's data (not owned; null without thread data):
    /// the internal functions read its settings.
    SceneData* scenedata;
    /// Where the next pushed argument goes.
    std::uint32_t nextArgument;

private:
    void Grow(std::uint32_t index);
};

class FunctionVM : public GenericFunctionContextFactory, public std::enable_shared_from_this<FunctionVM>
{
public:
    class CustomFunction;

    /// Empty tables; constant 0 is 0.0 and constant 1 is 1.0.
    FunctionVM();
    ~FunctionVM() override;

    /// A new FPUContext of this VM for the thread.
    GenericFunctionContext* NewFunctionContext(TraceThreadData* thread) override;

    /// The index of the value in the constant pool (an equal entry's, else
    /// a new one). Throws when the pool already holds 1048575 values.
    std::uint32_t AddConstant(double value);
    /// Moves the function into a free slot (the last freed first, else a new
    /// one) with one reference and returns its index.
    std::uint32_t AddFunction(CompiledFunction&& function);
    /// The function of a slot; throws "Unknown user defined function." for
    /// an index beyond the table. The reference stays valid until the next
    /// AddFunction.
    CompiledFunction& GetFunction(std::uint32_t index);
    /// GetFunction after taking one more reference.
    CompiledFunction& GetFunctionAndReference(std::uint32_t index);
    /// Drops one reference; at the last one the function's callees lose the
    /// references its call instructions held, then it is freed. Unknown
    /// indexes and free slots are ignored.
    void RemoveFunction(std::uint32_t index);
    /// A new handle with one more reference on the same function; null
    /// gives null.
    FunctionHandle* CopyFunctionHandle(const FunctionHandle* handle);
    /// Drops the handle's reference and frees it; null is ignored.
    void DestroyFunctionHandle(FunctionHandle* handle);
    /// Frees every function and empties the pools; fit for destruction only.
    void Reset();

    /// The references held on a slot (0 when free or unknown).
    std::uint32_t GetReferences(std::uint32_t index) const;
    /// Slots in the table, used and free.
    std::size_t FunctionSlots() const { return mFunctions.size(); }
    std::size_t ConstantCount() const { return mConstants.size(); }
    double Constant(std::uint32_t index) const { return mConstants[index]; }

    /// What the interpreter reads: the constants and a function's code. The
    /// index is trusted (only compiled code and held handles name it).
    const double* Constants() const { return mConstants.data(); }
    const FunctionInstruction* Program(std::uint32_t index) const { return mFunctions[index].function.program.data(); }

private:
    struct FunctionSlot
    {
        CompiledFunction function;
        std::uint32_t references = 0;
        /// The next free slot while this one is free.
        std::uint32_t nextFree = kMaxFunctionOperand;
    };

    std::vector<FunctionSlot> mFunctions;
    std::uint32_t mNextUnused; ///< first free slot; kMaxFunctionOperand when none
    std::vector<double> mConstants;
    /// The index of the first pool entry of each value (keyed by its bits,
    /// -0.0 as 0.0; NaNs are never entered), so that the search for an
    /// equal entry is not linear in the pool.
    std::unordered_map<std::uint64_t, std::uint32_t> mConstantIndex;
};

/// One function of one VM behind the interface that shapes and patterns
/// call. The wrapper owns its handle: destroying it releases the reference
/// (unless the VM is gone already), and a clone holds a reference of its
/// own.
class FunctionVM::CustomFunction : public GenericScalarFunction
{
public:
    /// Takes ownership of the handle.
    CustomFunction(FunctionVM* vm, FunctionHandle* handle);
    ~CustomFunction() override;

    /// A new FPUContext of the wrapper's VM.
    GenericFunctionContext* NewContext(TraceThreadData* thread) override;
    void InitArguments(GenericFunctionContext* context) override;
    void PushArgument(GenericFunctionContext* context, double argument) override;
    double Execute(GenericFunctionContext* context) override;
    GenericScalarFunction* Clone() const override;
    const FunctionSourceInfo* GetSourceInfo() const override;

    FunctionVM* GetVM() const { return mVM; }
    /// The function's index (the handle must not be null).
    std::uint32_t GetFunctionIndex() const { return *mHandle; }
    const FunctionHandle* GetHandle() const { return mHandle; }

private:
    static double EvaluateDirect(GenericScalarFunction& function, GenericFunctionContext* context,
                                 const double* arguments, unsigned count);

    FunctionVM* mVM;
    /// Set when the VM is owned by shared pointers: a wrapper destroyed after
    /// its VM (scene objects outlive the scene's VM) then releases nothing.
    std::weak_ptr<FunctionVM> mWeakVM;
    bool mVMShared;
    FunctionHandle* mHandle;
};

} // namespace qel

#endif
