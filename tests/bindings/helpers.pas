{ The Pascal helpers of Veltranova.pas, without the DLL: VeltranovaConstText
  lays a text out as the library reads a LibString (reference count -1,
  length, characters, NUL; at most 255 characters; the empty text is nil)
  and VeltranovaText reads a text by its length. Prints "ok" or the first
  mismatch, and exits non-zero on one. }
program helpers;
{$MODE DELPHI}
uses Veltranova;

var
  Failures: Integer = 0;

procedure Expect(Ok: Boolean; const What: AnsiString);
begin
  if not Ok then
  begin
    WriteLn('mismatch: ', What);
    Inc(Failures);
  end;
end;

procedure Check(const S: AnsiString; Want: LongInt);
var
  Buf: TVeltranovaConstTextBuf;
  P: LibString;
begin
  P := VeltranovaConstText(Buf, S);
  if Want = 0 then
  begin
    Expect(P = nil, 'the empty text is nil');
    Exit;
  end;
  Expect(PLongInt(PAnsiChar(P) - 8)^ = -1, 'reference count -1');
  Expect(PLongInt(PAnsiChar(P) - 4)^ = Want, 'the length before the characters');
  Expect((PAnsiChar(P) + Want)^ = #0, 'a NUL after them');
  Expect(VeltranovaText(P) = Copy(S, 1, Want), 'read back');
end;

var
  Long: AnsiString;
begin
  Check('01', 2);
  Check('A', 1);
  Check('', 0);
  SetLength(Long, 300);
  FillChar(Long[1], 300, '9');
  Check(Long, 255);
  Expect(VeltranovaText(nil) = '', 'nil reads as the empty text');
  if Failures = 0 then WriteLn('ok') else WriteLn(Failures, ' mismatch(es)');
  if Failures <> 0 then Halt(1);
end.
