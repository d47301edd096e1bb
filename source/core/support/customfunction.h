// The abstract face of a callable scene function, through which patterns
// (and later shapes) evaluate user-defined functions without knowing the
// function virtual machine behind it. A function needs a per-thread
// evaluation context, made by the function itself and owned by the render
// thread's data; the function object is shared read-only between threads.
#ifndef QEL_CORE_SUPPORT_CUSTOMFUNCTION_H
#define QEL_CORE_SUPPORT_CUSTOMFUNCTION_H

namespace qel
{

class TraceThreadData;

/// One thread's evaluation state of the functions of a scene.
class GenericFunctionContext
{
public:
    GenericFunctionContext() = default;
    GenericFunctionContext(const GenericFunctionContext&) = delete;
    GenericFunctionContext& operator=(const GenericFunctionContext&) = delete;
    virtual ~GenericFunctionContext() = default;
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
};

/// The functions of the scene language: doubles in, a double out.
typedef GenericCustomFunction<double, double> GenericScalarFunction;

} // namespace qel

#endif
