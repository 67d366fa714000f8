Private Sub CommandButton1_Click()
    Xls转Txt
End Sub

' Converts every other workbook of this workbook's folder into a
' tab-separated text file of the same name beside it.
Public Sub Xls转Txt()
    Dim Path As String, MeFile As String, Sep As String
    Dim FileName As String, NewName As String
    Dim Book As Object
    Application.DisplayAlerts = False
    Path = Application.ActiveWorkbook.Path
    MeFile = Application.ActiveWorkbook.Name
    ' A backslash under Windows; also right where other hosts use "/".
    Sep = Application.PathSeparator
    FileName = Dir(Path & Sep & "*.xls")
    Do While FileName <> ""
        If FileName <> MeFile Then
            NewName = Left(FileName, InStrRev(FileName, ".") - 1)
            Set Book = Application.Workbooks.Open(Path & Sep & FileName)
            Book.SaveAs Filename:=Path & Sep & NewName & ".txt", FileFormat:=xlText, CreateBackup:=False
            Book.Close
            ' Gives a host that closes documents asynchronously a chance to finish.
            DoEvents
        End If
        FileName = Dir()
    Loop
    Application.DisplayAlerts = True
    MsgBox "处理完毕！ 更多批量处理实用功能，请参见" & DecodeName("%A1%B6MerrowkitV10%2E0%A1%B7"), _
        vbInformation + vbOKOnly, "消息"
End Sub

' Percent-decoding: "+" is a blank, "%XX" up to %80 is one character, and a
' greater "%XX" together with the following "%YY" is one double-byte
' character of GBK (see GbkPair).
Private Function DecodeName(ByVal Encoded As String) As String
    Dim Result As String, Pos As Long, Code As Long
    Encoded = Replace(Encoded, "+", " ")
    Pos = 1
    Do While Pos <= Len(Encoded)
        If Mid(Encoded, Pos, 1) = "%" And Pos + 2 <= Len(Encoded) Then
            Code = CLng("&H" & Mid(Encoded, Pos + 1, 2))
            If Code > &H80 And Pos + 5 <= Len(Encoded) Then
                Result = Result & GbkPair(Mid(Encoded, Pos, 6))
                Pos = Pos + 6
            Else
                Result = Result & Chr(Code)
                Pos = Pos + 3
            End If
        Else
            Result = Result & Mid(Encoded, Pos, 1)
            Pos = Pos + 1
        End If
    Loop
    DecodeName = Result
End Function

' The character of a GBK byte pair written as "%XX%YY". The pairs the name
' uses come from this table, so they read right whatever code page the host
' converts with (a host that is not set to GBK, or one whose StrConv does not
' decode it, would make two characters of each pair); any other pair goes
' through StrConv and so through the host's own code page.
Private Function GbkPair(ByVal Escaped As String) As String
    Dim Pair(1) As Byte
    Select Case UCase(Escaped)
        Case "%A1%B6"
            GbkPair = ChrW(12298)  ' U+300A 《
        Case "%A1%B7"
            GbkPair = ChrW(12299)  ' U+300B 》
        Case Else
            Pair(0) = CLng("&H" & Mid(Escaped, 2, 2))
            Pair(1) = CLng("&H" & Mid(Escaped, 5, 2))
            GbkPair = StrConv(Pair, vbUnicode)
    End Select
End Function
