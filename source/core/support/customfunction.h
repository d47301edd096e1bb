// The abstract face of a callable scene function, through which patterns
// (and later shapes) evaluate user-defined functions without knowing the
// function virtual machine behind it. A function needs a per-thread
// evaluation context, made by the function itself and owned by the render
// thread's data; the function object is shared read-only between threads.
#ifndef QEL_CORE_SUPPORT_CUSTOMFUNCTION_H
#define QEL_CORE_SUPPORT_CUSTOMFUNCTION_H

#include <cstdint>
#include <string>

#include "base/stringutilities.h"
#include "core/math/vector.h"

namespace qel
{

class TraceThreadData;

/// Where a function was declared: its name ("" when anonymous) and the
/// file, stream offset and line at which its declaration began.
struct FunctionSourceInfo
{
    std::string name;
    qel_base::UCS2String filename;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLine = 0;
};

/// One thread's evaluation state of the functions of a scene.
class GenericFunctionContext
{
public:
    GenericFunctionContext() = default;
    GenericFunctionContext(const GenericFunctionContext&) = delete;
    GenericFunctionContext& operator=(const GenericFunctionContext&) = delete;
    virtual ~GenericFunctionContext() = default;
};

/// Makes the evaluation contexts of a scene's functions for a thread (the
/// scene's function virtual machine is one).
class GenericFunctionContextFactory
{
public:
    GenericFunctionContextFactory() = default;
    GenericFunctionContextFactory(const GenericFunctionContextFactory&) = delete;
    GenericFunctionContextFactory& operator=(const GenericFunctionContextFactory&) = delete;
    /// A new context for the thread; the caller owns it.
    virtual GenericFunctionContext* NewFunctionContext(TraceThreadData* thread) = 0;
    virtual ~GenericFunctionContextFactory() = default;
};

/// One callable function of argument type ArgT and result type ResultT.
template <typename ArgT, typename ResultT> class GenericCustomFunction
{
public:
    GenericCustomFunction() = default;
    GenericCustomFunction(const GenericCustomFunction&) = delete;
    GenericCustomFunction& operator=(const GenericCustomFunction&) = delete;
    virtual ~GenericCustomFunction() = default;

    /// A new evaluation context for the thread; the caller owns it.
    virtual GenericFunctionContext* NewContext(TraceThreadData* thread) = 0;
    /// Starts a new argument list in the context.
    virtual void InitArguments(GenericFunctionContext* context) = 0;
    /// Appends the next argument.
    virtual void PushArgument(GenericFunctionContext* context, ArgT argument) = 0;
    /// Runs the function on the arguments pushed so far.
    virtual ResultT Execute(GenericFunctionContext* context) = 0;
    /// A new function object bound to the same function; the caller owns it.
    virtual GenericCustomFunction* Clone() const = 0;
    /// Where the function was declared; null when unknown.
    virtual const FunctionSourceInfo* GetSourceInfo() const { return nullptr; }

    /// The function at a 3-D point: the arguments x, y and z, then Execute.
    ResultT Evaluate(GenericFunctionContext* context, const GenericVector3d<ArgT>& point)
    {
        const ArgT arguments[3] = {point[0], point[1], point[2]};
        return EvaluateArguments(context, arguments, 3);
    }
    /// The function at a 2-D point: the arguments u and v, then Execute.
    ResultT Evaluate(GenericFunctionContext* context, const GenericVector2d<ArgT>& point)
    {
        const ArgT arguments[2] = {point[0], point[1]};
        return EvaluateArguments(context, arguments, 2);
    }

protected:
    /// A derived class may set this to evaluate a whole argument list in one
    /// call, without the virtual calls of the argument protocol.
    typedef ResultT (*DirectEvaluator)(GenericCustomFunction& function, GenericFunctionContext* context,
                                       const ArgT* arguments, unsigned count);
    DirectEvaluator mDirectEvaluator = nullptr;

private:
    ResultT EvaluateArguments(GenericFunctionContext* context, const ArgT* arguments, unsigned count)
    {
        if (mDirectEvaluator != nullptr)
            return mDirectEvaluator(*this, context, arguments, count);
        InitArguments(context);
        for (unsigned i = 0; i < count; ++i)
            PushArgument(context, arguments[i]);
        return Execute(context);
    }
};

/// The functions of the scene language: doubles in, a double out.
typedef GenericCustomFunction<double, double> GenericScalarFunction;

} // namespace qel

#endif
