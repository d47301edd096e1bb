// The function table with its reference counts and free list, the constant
// pool, the evaluation contexts and the function wrapper.
#include "backend/vm/fnqelfpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "backend/vm/fninterpreter.h"
#include "base/exception.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

/// The operation of a call of a user function; its operand is the callee.
constexpr FunctionInstruction kCallOperation = 0x3C3;

/// Pool entries at most: indexes run up to 0xFFFFE and fit an operand.
constexpr std::size_t kMaxConstants = kMaxFunctionOperand;
/// Function slots at most (indexes 0 to 0xFFFFE).
constexpr std::size_t kMaxFunctionSlots = kMaxFunctionOperand;

/// The bits of a constant, with -0.0 taken as 0.0 (the two are equal).
std::uint64_t ConstantKey(double value)
{
    // The comparison also holds for -0.0, so its sign bit is dropped here and both zeros give the
    // key 0. Other values keep their exact bits.
    if (value == 0.0)
        value = 0.0;
    std::uint64_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

// --------------------------------------------------------------------------
// CompiledFunction

CompiledFunction::CompiledFunction(CompiledFunction&& other) noexcept
{
    *this = std::move(other);
}

CompiledFunction& CompiledFunction::operator=(CompiledFunction&& other) noexcept
{
    // Without this test a self-move would destroy the private data in the next step and then keep
    // the dangling pointer.
    if (this == &other)
        return *this;
    // The old data has to go while the old destroyCallback is still in place, since the
    // assignments below replace both. When the move constructor comes through here, privateData is
    // still null and nothing happens.
    ReleasePrivateData();
    program = std::move(other.program);
    resultCount = other.resultCount;
    parameterCount = other.parameterCount;
    localCount = other.localCount;
    localSlots = std::move(other.localSlots);
    localNames = std::move(other.localNames);
    parameterNames = std::move(other.parameterNames);
    sourceInfo = std::move(other.sourceInfo);
    flags = other.flags;
    copyCallback = other.copyCallback;
    destroyCallback = other.destroyCallback;
    privateData = other.privateData;
    callDepth = other.callDepth;
    // Ownership passes with the pointer: the source must forget it, or its destructor would
    // destroy the same data a second time. Plain counts such as resultCount and callDepth stay
    // behind in the source unchanged.
    other.privateData = nullptr;
    other.copyCallback = nullptr;
    other.destroyCallback = nullptr;
    return *this;
}

CompiledFunction::~CompiledFunction()
{
    ReleasePrivateData();
}

void CompiledFunction::ReleasePrivateData()
{
    void* data = privateData;
    // The member is cleared before the callback runs, so a second call, whether nested or from the
    // destructor later, finds null and returns.
    privateData = nullptr;
    if (data == nullptr)
        return;
    if (destroyCallback != nullptr)
        destroyCallback(data);
    else
        std::free(data);
}

// --------------------------------------------------------------------------
// FPUContext

FPUContext::FPUContext(FunctionVM* vm, TraceThreadData* thread)
    : returnStack(new ReturnEntry[kMaxFunctionCallDepth]), locals(kInitialLocals, 0.0), functionvm(vm),
      threaddata(thread), scenedata(thread != nullptr ? thread->GetSceneData().get() : nullptr), nextArgument(0)
{
}

FPUContext::~FPUContext() = default;

void FPUContext::Grow(std::uint32_t index)
{
    // Widening before adding 1 keeps the largest 32-bit index from wrapping to 0. Index 256 on a
    // fresh context asks for 257 entries, and index 3 would still ask for 256.
    const std::size_t wanted = std::max<std::size_t>(std::size_t(index) + 1, kInitialLocals);
    // Existing values are kept and new entries read 0.0, but the array may move, so a pointer into
    // locals taken earlier must be fetched again.
    locals.resize(wanted, 0.0);
}

// --------------------------------------------------------------------------
// FunctionVM

FunctionVM::FunctionVM() : mNextUnused(kMaxFunctionOperand)
{
    // The pool is empty here, so the order of these two calls is what gives 0.0 the index 0 and
    // 1.0 the index 1.
    AddConstant(0.0);
    AddConstant(1.0);
}

FunctionVM::~FunctionVM()
{
    Reset();
}

GenericFunctionContext* FunctionVM::NewFunctionContext(TraceThreadData* thread)
{
    return new FPUContext(this, thread);
}

std::uint32_t FunctionVM::AddConstant(double value)
{
    // The first equal entry, by the equality of doubles: -0.0 finds 0.0,
    // and a NaN never finds anything.
    const bool isNaN = std::isnan(value);
    // After construction the pool holds two values, so 2.5 gets index 2 and a second 2.5 gets 2
    // again. A -0.0 shares the key of 0.0 and returns 0, losing its sign, while each NaN takes an
    // entry of its own.
    const std::uint64_t key = ConstantKey(value);
    if (!isNaN)
    {
        const auto found = mConstantIndex.find(key);
        if (found != mConstantIndex.end())
            return found->second;
    }

    // The limit is tested only after the lookup, so a full pool still serves values it already
    // holds.
    if (mConstants.size() >= kMaxConstants)
        throw QEL_EXCEPTION("qel::FunctionVM::AddConstant",
                            std::string("More than 1048576 constants in all functions are not supported."));
    const std::uint32_t index = static_cast<std::uint32_t>(mConstants.size());
    mConstants.push_back(value);
    if (!isNaN)
        mConstantIndex.emplace(key, index);
    return index;
}

std::uint32_t FunctionVM::AddFunction(CompiledFunction&& function)
{
    std::uint32_t index;
    // The end marker 0xFFFFF can never be below the table size, which stops at 0xFFFFF slots, so
    // this one comparison tells whether a free slot exists.
    if (mNextUnused < mFunctions.size())
    {
        index = mNextUnused;
        // The free list is threaded through the slots themselves: taking its head makes the head's
        // nextFree the new head.
        mNextUnused = mFunctions[index].nextFree;
    }
    else
    {
        if (mFunctions.size() >= kMaxFunctionSlots)
            throw QEL_EXCEPTION("qel::FunctionVM::AddFunction",
                                std::string("Maximum number of 1046576 functions per scene reached."));
        mFunctions.emplace_back();
        index = static_cast<std::uint32_t>(mFunctions.size() - 1);
    }

    FunctionSlot& slot = mFunctions[index];
    slot.function = std::move(function);
    slot.references = 1;
    slot.nextFree = kMaxFunctionOperand;
    return index;
}

CompiledFunction& FunctionVM::GetFunction(std::uint32_t index)
{
    // Only the range is checked. A slot that has been freed but not reused passes and yields its
    // emptied record.
    if (index >= mFunctions.size())
        throw QEL_EXCEPTION("qel::FunctionVM::GetFunction", std::string("Unknown user defined function."));
    return mFunctions[index].function;
}

CompiledFunction& FunctionVM::GetFunctionAndReference(std::uint32_t index)
{
    if (index >= mFunctions.size())
        throw QEL_EXCEPTION("qel::FunctionVM::GetFunctionAndReference", std::string("Unknown user defined function."));
    ++mFunctions[index].references;
    return mFunctions[index].function;
}

void FunctionVM::RemoveFunction(std::uint32_t index)
{
    if (index >= mFunctions.size() || mFunctions[index].references == 0)
        return;
    // While other holders remain, only the count changes and the callees keep their references.
    if (--mFunctions[index].references > 0)
        return;

    // The last reference: each call instruction of the function holds one
    // on its callee. Callees are released depth first, before the caller's
    // own data goes, with a stack of its own rather than recursion (chains
    // of calls are deep).
    struct Freeing
    {
        std::uint32_t index;
        CompiledFunction function;
        std::size_t next; ///< the next word to look at
    };
    std::vector<Freeing> stack;
    const auto detach = [&](std::uint32_t i)
    {
        // The record leaves its slot first: releasing private data may
        // call back into the VM (a pattern's function inside a pigment).
        stack.push_back(Freeing{i, std::move(mFunctions[i].function), 0});
        // Moving out leaves the plain fields behind, so assigning an empty record also resets the
        // counts, flags and callDepth of the slot.
        mFunctions[i].function = CompiledFunction();
    };
    detach(index);
    while (!stack.empty())
    {
        Freeing& top = stack.back();
        const std::vector<FunctionInstruction>& program = top.function.program;
        // Skips to the next call word by its low 12 bits. The word 0x73C3, for example, has
        // operation 0x3C3 and operand 7, a call of function 7.
        while (top.next < program.size() && (program[top.next] & 0xFFF) != kCallOperation)
            ++top.next;
        if (top.next < program.size())
        {
            const std::uint32_t callee = program[top.next++] >> 12;
            // Each call word gives back one reference: a callee named twice and held by nobody
            // else goes from 2 to 1 at the first word and is detached at the second. The test for
            // a positive count keeps a callee that is already freed from wrapping below 0.
            if (callee < mFunctions.size() && mFunctions[callee].references > 0 && --mFunctions[callee].references == 0)
                detach(callee);
            // detach may have reallocated the stack, leaving top dangling, so the loop must fetch
            // it afresh. A newly detached callee is then on top and is finished before this scan
            // resumes at next.
            continue;
        }

        const std::uint32_t freed = top.index;
        CompiledFunction function = std::move(top.function);
        stack.pop_back();
        function.ReleasePrivateData();
        // The slot joins the free list only after its private data is gone. A nested AddFunction
        // cannot take it too early, and slots freed by nested calls are already in mNextUnused
        // when it is linked here.
        mFunctions[freed].nextFree = mNextUnused;
        mNextUnused = freed;
    }
}

FunctionHandle* FunctionVM::CopyFunctionHandle(const FunctionHandle* handle)
{
    if (handle == nullptr)
        return nullptr;
    // An unknown index throws here, before a new handle is allocated.
    GetFunctionAndReference(*handle);
    return new FunctionHandle(*handle);
}

void FunctionVM::DestroyFunctionHandle(FunctionHandle* handle)
{
    if (handle == nullptr)
        return;
    RemoveFunction(*handle);
    delete handle;
}

void FunctionVM::Reset()
{
    // The table is detached before its records go: freeing private data may
    // release functions of this VM again, which then find nothing.
    std::vector<FunctionSlot> functions;
    // With mFunctions empty, a nested RemoveFunction fails its range check and returns, so records
    // being destroyed cannot touch the table.
    functions.swap(mFunctions);
    mNextUnused = kMaxFunctionOperand;
    mConstants.clear();
    mConstantIndex.clear();
    functions.clear();
}

std::uint32_t FunctionVM::GetReferences(std::uint32_t index) const
{
    return index < mFunctions.size() ? mFunctions[index].references : 0;
}

// --------------------------------------------------------------------------
// CustomFunction

FunctionVM::CustomFunction::CustomFunction(FunctionVM* vm, FunctionHandle* handle)
    : mVM(vm), mWeakVM(vm->weak_from_this()), mVMShared(!mWeakVM.expired()), mHandle(handle)
{
    mDirectEvaluator = &CustomFunction::EvaluateDirect;
}

FunctionVM::CustomFunction::~CustomFunction()
{
    if (mHandle == nullptr)
        return;
    // An empty weak pointer can mean a VM that was never shared or one that is gone. The flag
    // taken at construction separates them: an unshared VM is reached through the plain pointer
    // and has to outlive the wrapper.
    if (!mVMShared)
    {
        mVM->DestroyFunctionHandle(mHandle);
        return;
    }
    // The lock keeps the VM alive until the reference is released. If it fails, the table went
    // with the VM and only the handle's own heap block is left to free.
    if (std::shared_ptr<FunctionVM> vm = mWeakVM.lock())
        vm->DestroyFunctionHandle(mHandle);
    else
        delete mHandle;
}

GenericFunctionContext* FunctionVM::CustomFunction::NewContext(TraceThreadData* thread)
{
    return new FPUContext(mVM, thread);
}

void FunctionVM::CustomFunction::InitArguments(GenericFunctionContext* context)
{
    // PushArgument only counts upward, so each new argument list needs this call first for its
    // first value to land in local 0.
    static_cast<FPUContext*>(context)->nextArgument = 0;
}

void FunctionVM::CustomFunction::PushArgument(GenericFunctionContext* context, double argument)
{
    FPUContext* fpu = static_cast<FPUContext*>(context);
    fpu->SetLocal(fpu->nextArgument++, argument);
}

double FunctionVM::CustomFunction::Execute(GenericFunctionContext* context)
{
    return ExecuteFunctionCode(static_cast<FPUContext*>(context), *mHandle);
}

GenericScalarFunction* FunctionVM::CustomFunction::Clone() const
{
    return new CustomFunction(mVM, mVM->CopyFunctionHandle(mHandle));
}

const FunctionSourceInfo* FunctionVM::CustomFunction::GetSourceInfo() const
{
    if (mHandle == nullptr)
        return nullptr;
    // The pointer leads into the function table, so it must not be kept across an AddFunction,
    // which may move the slots.
    return &mVM->GetFunction(*mHandle).sourceInfo;
}

double FunctionVM::CustomFunction::EvaluateDirect(GenericScalarFunction& function, GenericFunctionContext* context,
                                                  const double* arguments, unsigned count)
{
    // Does the work of InitArguments, one PushArgument per value and Execute in a single call. The
    // casts rely on the context being an FPUContext and the function a CustomFunction, whose
    // constructor installs this evaluator.
    FPUContext* fpu = static_cast<FPUContext*>(context);
    for (unsigned i = 0; i < count; ++i)
        fpu->SetLocal(i, arguments[i]);
    // Leaves the counter where the same number of pushes would have left it.
    fpu->nextArgument = count;
    return ExecuteFunctionCode(fpu, *static_cast<CustomFunction&>(function).mHandle);
}

} // namespace qel
