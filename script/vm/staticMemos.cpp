// resetStaticMemos: a prototype's static memo slots, and those of its nested functions, emptied again.
// A reset memo is filled on its next run, so reset only between runs of the code.
#include <nuvel/sharedState.h>
#include <nuvel/staticMemos.h>

void SQCompilation::resetStaticMemos(SQFunctionProto *f, SQSharedState *ss)
{
  for (SQInt32 k = 0; k < f->nFunctions; k++)
    if (f->functions[k].tag == OT_FUNCPROTO)
      resetStaticMemos(f->functions[k].val.pFunctionProto, ss);
  if (f->nStaticMemos == 0)
    return;
  SQInstruction *code = f->Instructions();
  for (SQInt32 p = 0; p < f->nInstructions; p++)
  {
    SQInstruction &i = code[p];
    if (i.op == _OP_LOAD_STATIC_MEMO)
    {
      SQInt32 memo = i._arg1 & ~SQ_STATIC_MEMO_AUTO;
      if (memo >= 0 && memo < f->nStaticMemos)
      {
        SQObjectPtr &value = f->StaticMemos()[memo];
        if (value.tag & SQOBJECT_REF_COUNTED)
          ss->refsTable.Release(value);
        value.Null();
      }
      i.op = _OP_DATA_NOP;
    }
    // The cache word after a literal access is data, whatever its bytes say.
    if (sq_opcode_has_hint_word(i.op))
      p++;
  }
}
